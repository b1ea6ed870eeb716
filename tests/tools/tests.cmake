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

# Packages changed in place after the builder made them, run under Wine, each file in a prefix of
# its own: resource entries that point outside the resource section, and payload names, previous
# versions and setup cabinets that the run must refuse.
add_test(NAME package_bounds
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_bounds_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/package_bounds_test)
add_test(NAME package_inputs
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/package_inputs_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/package_inputs_test)
# The load configuration that the builder points each package at.
add_test(NAME builder_load_config
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/load_config_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/load_config_test)
set_tests_properties(package_bounds package_inputs builder_load_config PROPERTIES
                     ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR};${python_tests_path}" TIMEOUT 900)
