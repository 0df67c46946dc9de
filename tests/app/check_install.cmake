# cmake --install into a scratch prefix puts the programs, the web face module, the icon, the menu
# entry, the AppStream metadata and the manual pages in the XDG places, and the menu entry is valid
# and names the installed program.
# -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix>
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${out}")
endif()
foreach(f bin/morvale bin/morvale-cli bin/morvale-sim bin/morvale-server share/icons/hicolor/scalable/apps/morvale.svg
          share/applications/morvale.desktop share/metainfo/example.morvale.workbench.metainfo.xml
          share/man/man1/morvale.1.gz share/man/man1/morvale-cli.1.gz share/man/man1/morvale-sim.1.gz share/man/man1/morvale-server.1.gz)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The web face's module, where the program looks for it: a library folder of the prefix.
file(GLOB_RECURSE web_module "${PREFIX}/lib*/morvale/libmorvale_web.so")
if(NOT web_module)
  message(FATAL_ERROR "not installed: the web face module (lib.../morvale/libmorvale_web.so)")
endif()
if(NOT IS_DIRECTORY "${PREFIX}/bin" OR IS_DIRECTORY "${PREFIX}/bin/morvale")
  message(FATAL_ERROR "bin/morvale is not a program")
endif()
file(READ "${PREFIX}/share/applications/morvale.desktop" entry)
foreach(line "Exec=${PREFIX}/bin/morvale" "Icon=morvale" "Name=MorVale在线客服" "Categories=Network;Chat;InstantMessaging;")
  string(FIND "${entry}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "menu entry lacks ${line}:\n${entry}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} "${PREFIX}/share/applications/morvale.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate: ${out}")
  endif()
endif()
message(STATUS "installed: ${PREFIX}")
