# What the front end asks of the worker: stop requests outside the loop, retries of failed files, --verbose.
qm_add_test(test_worker_requests SOURCES test_worker_requests.cpp LIBS qm_worker_fixture)
add_dependencies(test_worker_requests qm_test_converter)
