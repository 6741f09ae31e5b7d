# The worker's loop, log and dump; the replication cycle's clean-up; the job list; the version texts. Each program
# drives a worker over the test converter library through the shared fixture.
foreach(test test_version_info test_worker_loop test_worker_cycle test_worker_jobs)
    qm_add_test(${test} SOURCES ${test}.cpp LIBS qm_worker_fixture)
    add_dependencies(${test} qm_test_converter)
endforeach()
