// The engine's sandbox helpers that lost their parent: caught while the program runs, ended with it.
#pragma once

namespace shell::gtk {

// The engine starts each web process through its sandbox helper (bwrap), which runs the process as the first
// of a new process namespace below a monitor of its own. When the monitor fails early (it could not write its
// information file: a full disk), that first process is left waiting for good, and once orphaned it belonged
// to init and outlived the program. Made our child instead (we become the subreaper of our descendants), it
// is found and ended when the program ends. Other orphans that come to us (a program a page opened, which
// detached) are left alone and go on after us as before.
void adopt_orphaned_descendants();
void end_orphaned_sandboxes();

}  // namespace shell::gtk
