#pragma once
// The allocator's handling of large buffers. Frames of a quarter MiB are
// allocated on the network threads and freed on others, many per second;
// left to its defaults glibc maps and trims each one, and every page is
// faulted in again. Called once, at start-up, before the threads start.
namespace platform {

void keepLargeBuffersInHeap();

}  // namespace platform
