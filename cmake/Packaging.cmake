# The installed program finds the suite installed with it by the path from its own folder to the suite's, so the
# same package works at /usr and unpacked anywhere else. The build tree has no such relation (bin/ and suite/ are
# not where the path leads), so a program run from it finds the suite only through its registration.
file(RELATIVE_PATH QM_INSTALLED_SUITE_RELATIVE "/qm-prefix/${QM_PROGRAM_FOLDER}" "/qm-prefix/${QM_SUITE_FOLDER}")
target_compile_definitions(qm_engine PRIVATE QM_INSTALLED_SUITE_RELATIVE="${QM_INSTALLED_SUITE_RELATIVE}")
