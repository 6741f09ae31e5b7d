#pragma once
// Tests of a file or folder that cannot be read, searched or changed need a process that file permissions bind. The
// superuser's do not (CI runs the tests as root): its capabilities take it past every permission bit. Such a test
// starts with
//
//     if (testutils::RerunWherePermissionsBind())
//         return;
//
// and then runs as written wherever it runs.

namespace testutils {

// True when file permissions bind this process: it holds none of the capabilities that let it read, search, write
// or change the mode of a file whatever its permission bits say.
bool PermissionsBind();

// Where permissions bind this process, answers false and the test goes on here. Elsewhere it runs the current test
// again in a child of this test program that has given up every capability before it starts (its bounding,
// inheritable and ambient sets emptied, so the program it runs holds none), reports the child's failures with its
// output, or its skip, as this test's own, and answers true: the test returns at once. The child keeps the user
// and group, so the build tree and the fresh scratch home it makes below a scratch folder of this test stay its
// own. It skips, saying why, when this process may not give its capabilities up.
bool RerunWherePermissionsBind();

} // namespace testutils
