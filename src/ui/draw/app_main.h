#pragma once
namespace orvik::ui {
// Opens the window and runs the frame loop; returns the exit status.
int desktop_main(int argc, char** argv);
}  // namespace orvik::ui
