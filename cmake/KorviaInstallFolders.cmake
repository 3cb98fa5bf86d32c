# Runs inside `cmake --install` (see korvia_install_folders in cmake/Korvia.cmake).
#
# The install manifest lists the files an install wrote, not the folders it had to make for
# them, so removing the listed files left empty folders behind (the prefix's bin and share/…
# folders in a fresh prefix, share/korvia/… everywhere). Before anything is copied, this notes
# which of the folders the install's rules write into do not exist yet; after the last rule they
# are added to the manifest, deepest first and marked by a trailing "/", so that
# `xargs -d '\n' rm -df -- < install_manifest.txt` removes the files and then those folders. A
# folder that was there before (a shared /usr/local/bin) is not listed and stays; one that
# somebody else has put a file into since fails to go and stays with that file.
#
# Installing again into the same place finds the folders made the first time already there: those
# the previous manifest marked as made by an install, and that still hold a file it listed, stay
# listed, so an update followed by an uninstall still removes them. (One emptied by an uninstall
# and made again since by someone else does not count.)

# cmake --install runs its scripts with the oldest policies; these functions keep today's.
cmake_policy(VERSION 3.25)

# The manifest `cmake --install` writes at its end (it names it by the component installed).
function(korvia_folders_manifest binary_dir out)
  if(CMAKE_INSTALL_COMPONENT)
    set(${out} "${binary_dir}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt" PARENT_SCOPE)
  else()
    set(${out} "${binary_dir}/install_manifest.txt" PARENT_SCOPE)
  endif()
endfunction()

# Before the first rule: forget the last run's notes, take the folders of the previous install
# that is still in place, then note the missing folders of every rule (`rules`, written at
# configure time, calls korvia_folders_rule once per rule).
function(korvia_folders_before binary_dir rules)
  korvia_folders_manifest("${binary_dir}" manifest)
  set(folders "")
  set(files "")
  if(EXISTS "${manifest}")
    file(STRINGS "${manifest}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "/$")
        list(APPEND folders "${line}")
      elseif(EXISTS "${line}")
        list(APPEND files "${line}")
      endif()
    endforeach()
  endif()
  set(earlier "")
  foreach(folder IN LISTS folders)
    foreach(file IN LISTS files)
      string(FIND "${file}" "${folder}" at)
      if(at EQUAL 0)
        list(APPEND earlier "${folder}")
        break()
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL PROPERTY KORVIA_FOLDERS_EARLIER "${earlier}")
  set_property(GLOBAL PROPERTY KORVIA_FOLDERS_MADE "")
  include("${rules}")
endfunction()

# Whether `folder` counts as one the install makes: it does not exist yet, or an earlier install
# made it.
function(korvia_folders_is_made folder out)
  get_property(earlier GLOBAL PROPERTY KORVIA_FOLDERS_EARLIER)
  if(NOT EXISTS "${folder}" OR "${folder}/" IN_LIST earlier)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# One rule: it writes into `destination` (relative to the prefix, or absolute) and, when
# `contents_of` is given, makes below it every folder found below that source folder.
function(korvia_folders_rule destination contents_of)
  if(IS_ABSOLUTE "${destination}")
    set(path "$ENV{DESTDIR}${destination}")
  else()
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  cmake_path(SET path NORMALIZE "${path}")
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(made "")
  # The destination and every missing folder above it.
  set(folder "${path}")
  while(TRUE)
    korvia_folders_is_made("${folder}" is_made)
    if(NOT is_made)
      break()
    endif()
    list(APPEND made "${folder}/")
    cmake_path(GET folder PARENT_PATH parent)
    if(parent STREQUAL folder)
      break()
    endif()
    set(folder "${parent}")
  endwhile()
  # The folders the rule copies along with the files.
  if(contents_of)
    file(GLOB_RECURSE below LIST_DIRECTORIES true RELATIVE "${contents_of}" "${contents_of}/*")
    foreach(relative IN LISTS below)
      if(IS_DIRECTORY "${contents_of}/${relative}")
        korvia_folders_is_made("${path}/${relative}" is_made)
        if(is_made)
          list(APPEND made "${path}/${relative}/")
        endif()
      endif()
    endforeach()
  endif()
  if(made)
    set_property(GLOBAL APPEND PROPERTY KORVIA_FOLDERS_MADE "${made}")
  endif()
endfunction()

# After the last rule: the noted folders, deepest first (a folder sorts before the folders that
# hold it), for the manifest.
function(korvia_folders_after out)
  get_property(made GLOBAL PROPERTY KORVIA_FOLDERS_MADE)
  list(REMOVE_ITEM made "")
  list(REMOVE_DUPLICATES made)
  list(SORT made ORDER DESCENDING)
  set(${out} "${made}" PARENT_SCOPE)
endfunction()
