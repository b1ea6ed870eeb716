# Linux-side checks of the package builder and, under Wine, of what packed installers extract.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME pack_installer
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/pack_installer_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/pack_installer_test)
set_tests_properties(pack_installer PROPERTIES ENVIRONMENT BUILD_DIR=${CMAKE_BINARY_DIR}
                     TIMEOUT 600)

# Installers packed with real resources, run under Wine in a prefix of their own.
add_test(NAME packed_installer_extraction
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tools/packed_installer_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/packed_installer_test)
set_tests_properties(packed_installer_extraction PROPERTIES ENVIRONMENT BUILD_DIR=${CMAKE_BINARY_DIR}
                     TIMEOUT 600)
