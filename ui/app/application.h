#pragma once
// The desktop program's entry: start-up in order, the message loop, shutdown.
namespace velmar::ui {

int RunGui(int argc, char** argv);

} // namespace velmar::ui
