# The worker's loop, log and dump; the replication cycle's clean-up; the job list; the version texts. Each program
# drives a worker over the test converter library through the shared fixture. The cycle and the jobs run
# conversions on other threads and are run again in the sanitizer build.
foreach(test test_version_info test_worker_loop test_worker_cycle test_worker_jobs)
    if(test STREQUAL test_worker_cycle OR test STREQUAL test_worker_jobs)
        qm_add_test(${test} SANITIZE SOURCES ${test}.cpp LIBS qm_worker_fixture)
    else()
        qm_add_test(${test} SOURCES ${test}.cpp LIBS qm_worker_fixture)
    endif()
    add_dependencies(${test} qm_test_converter)
endforeach()
