// OpenMP's idle workers made to sleep rather than spin.
//
// The OpenMP runtime reads its wait policy once, while the program loads,
// before main runs.  By default a waiting worker spins for milliseconds
// before it sleeps; beside other load those spinning workers take the cores
// the working ones need, and a run takes many times longer.
#pragma once

namespace base {

// For a program that uses OpenMP, called before its first parallel work:
// when the environment sets no OMP_WAIT_POLICY, starts the program again
// (same arguments, same process) with OMP_WAIT_POLICY=passive and does not
// return.  A policy the user set is kept.  Returns when the variable was set
// already or the program could not be started again (it then runs on with
// the runtime's default).
void restartWithPassiveOpenMP(char **argv);

}  // namespace base
