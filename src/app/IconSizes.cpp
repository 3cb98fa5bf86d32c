// Build step: the program's picture at the sizes the desktop's icon theme folders hold
// (icons/hicolor/<n>x<n>/apps/<name>.png), made from the one large picture in the assets.
#include <QDir>
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <picture> <output folder> <name> <size>...\n", argv[0]);
    return 2;
  }
  QImage source(QString::fromLocal8Bit(argv[1]));
  if (source.isNull()) {
    std::fprintf(stderr, "can't read %s\n", argv[1]);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    int n = std::atoi(argv[i]);
    QString folder = QString("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(n);
    QDir().mkpath(folder);
    QImage scaled = source.scaled(n, n, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!scaled.save(folder + "/" + QString::fromLocal8Bit(argv[3]) + ".png")) {
      std::fprintf(stderr, "can't write the %dx%d picture\n", n, n);
      return 1;
    }
  }
  return 0;
}
