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
# The inspector's verdict on signatures against osslsigncode verify's, case by case.
add_test(NAME signature_agreement
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/signature_agreement_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/signature_agreement_test)
# Signing with a CA and a time-stamping authority of one's own: what the builder refuses, what
# the inspector reports.
add_test(NAME code_signing
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/code_signing_test.py
                 ${CMAKE_CURRENT_BINARY_DIR}/code_signing_test)
# The tools' statement of the installer's rules against the installer's own header.
add_test(NAME installer_rules
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/installer_rules_test.py)
set_tests_properties(installer_rules PROPERTIES ENVIRONMENT ${python_tests_path})
set_tests_properties(pack_installer packed_installer_extraction inspect_installer
                     signature_agreement code_signing PROPERTIES
                     ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR};${python_tests_path}" TIMEOUT 900)
