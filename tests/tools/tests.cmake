# Linux-side checks of the package tools and, under Wine, of what packed installers do. The tools
# and these tests run under the system interpreter, which has Debian's python3-* packages. Each
# file is an entry of its own, so that CTest runs them side by side; those that run installers do
# so in a Wine prefix of their own.
set(tools_python /usr/bin/python3)
# file name without _test.py -> test name
set(tools_tests
    builder_refusals        # what the builder refuses, and that nothing is left behind
    builder_image           # the image it writes
    builder_signing         # signing
    packed_installer        # installers packed with real resources, run under Wine
    inspector_prediction    # the inspector's prediction against real runs of every layout
    inspector_damaged_packages  # ... and of packages damaged at random
    inspector_refused_payloads  # ... and of packages patched into what the run refuses
    inspector_report        # what the inspector reports
    time_stamp_servers      # time-stamping servers that fail, hang or answer wrongly
    strict_build            # strict builds, and setups that are no program
    build_summary           # what the builder says it built, and its progress
    signed_after_packing    # a package signed after packing, as the builder signs one
    inspector_extract       # the payload back out, as a run writes it
    inspector_diff          # what changed between two packages
    provenance              # the builder's provenance statement, checked by the inspector
    signature_agreement     # the inspector's verdict on signatures against osslsigncode's
    code_signing            # own CA and time-stamping authority: builder refusals, the report
    builder_load_config     # the load configuration the builder points each package at
    package_bounds          # packages patched in place, run under Wine: resource entries
                            # outside the resource section
    package_inputs          # ... and names, previous versions and cabinets the run refuses
    inspector_imports       # the inspector's reading of damaged import tables against real runs
    inspector_gates         # its gates, exit codes and JSON fields
    tools_program)          # both tools' version, and how they end on hostile output
foreach(name ${tools_tests})
  add_test(NAME ${name}
           COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/${name}_test.py
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}_test)
endforeach()
set_tests_properties(${tools_tests} PROPERTIES
                     ENVIRONMENT "BUILD_DIR=${CMAKE_BINARY_DIR};${python_tests_path}" TIMEOUT 900)

# The tools' statement of the installer's rules against the installer's own sources.
add_test(NAME installer_rules
         COMMAND ${tools_python} ${CMAKE_CURRENT_SOURCE_DIR}/tools/installer_rules_test.py)
set_tests_properties(installer_rules PROPERTIES ENVIRONMENT ${python_tests_path})
