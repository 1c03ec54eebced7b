// Built into the program only under the sanitizers.
//
// Qt runs a QThread on a detached system thread: wait() returns once the thread has finished its
// run, and the system thread then drops its last reference to Qt's per-thread data as it exits.
// A process that ends right after waiting for its threads can be checked for leaks in between,
// and the leak check then finds that data with no pointer left to it. A QThread that is itself
// never deleted is still reported: its own allocation is made by our code, not by QThread's
// constructor.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QThread::QThread\n";
}
