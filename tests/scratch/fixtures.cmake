# A link where the scratch directory would be, made on the Linux side: Wine 8 makes no links of
# its own. The test makes and removes the directory it leads to.
set(scratch_link_dir ${CMAKE_BINARY_DIR}/bin/scratch-link-fixtures)
file(MAKE_DIRECTORY ${scratch_link_dir})
file(CREATE_LINK QX_12345.tmp-target ${scratch_link_dir}/QX_12345.tmp SYMBOLIC)
