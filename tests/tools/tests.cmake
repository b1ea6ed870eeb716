# Linux-side checks of the package tools and, under Wine, of what packed installers do. The tools
# and these tests run under the system interpreter, which has Debian's python3-* packages.
set(tools_python /usr/bin/python3)
add_test(NAME pack_installer
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/pack_installer_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/pack_installer_test)

# Installers packed with real resources, run under Wine in a prefix of their own.
add_test(NAME packed_installer_extraction
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/packed_installer_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/packed_installer_test)

# The inspector's prediction against real runs of every payload layout the tests build.
add_test(NAME inspect_installer
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/inspect_installer_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/inspect_installer_test)
# The tools' statement of the installer's rules against the installer's own header.
add_test(NAME installer_rules
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/installer_rules_test.py)
set_tests_properties(installer_rules PROPERTIES ENVIRONMENT ${python_tests_path})
set_tests_properties(pack_installer packed_installer_extraction inspect_installer PROPERTIES
                     ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR};${python_tests_path}" TIMEOUT 900)

# The inspector's reading of damaged import tables against real runs under Wine; its gates and
# exit codes; both tools' version and their ending on hostile output and interpreters.
add_test(NAME inspect_installer_imports
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/inspect_imports_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/inspect_imports_test)
add_test(NAME inspect_installer_gates
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/inspector_gates_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/inspector_gates_test)
add_test(NAME tools_program
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/tools_program_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/tools_program_test)
set_tests_properties(inspect_installer_imports inspect_installer_gates tools_program PROPERTIES
                     ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR};${python_tests_path}" TIMEOUT 600)
