#pragma once

namespace kestrel {

// Which thread may run what. The GUI thread is the one the GUI application object lives on; code
// that waits for the UPS must never run there, and widget code must never run anywhere else.
// The checks hold in every build: a breach stops the program with the name of the function.
bool onGuiThread();

// For functions that wait for the port or sleep: fatal on the GUI thread.
void refuseGuiThread(const char *function);

// For functions that touch widgets: fatal on any thread but the GUI thread (when a GUI
// application exists; console programs and their tests have none).
void requireGuiThread(const char *function);

} // namespace kestrel
