#pragma once
// What the program does when the X server goes away. Without Xlib's header,
// so that a file that also includes the window toolkit's can use it.
namespace platform::xconnect {

// Run once, on the thread that found it, after one log line, when the first
// X connection of the process loses the server. Without one the line is
// all; the connections stay dead and their users see that.
void onServerLost(void (*action)());

// The loss's log line, unless a lost connection already wrote it: for a
// loss the program learns of another way (the window toolkit's exit()).
void logServerLost();

// Gives an Xlib connection opened elsewhere (the window toolkit's) the same
// handling as the ones opened here, and takes Xlib's process-wide I/O error
// handler back from whoever set it since. One difference: the thread that
// finds such a connection lost never returns to the code that called Xlib,
// and every other thread's next request on it waits for ever, so the loss's
// action must end the program without waiting for those threads.
void adoptDisplay(void* xlibDisplay);

// True once any connection of the process has lost its server, or the loss
// was logged.
bool anyServerLost();

}  // namespace platform::xconnect
