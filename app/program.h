// Start-up steps of the program block that run before the toolkit exists.
#pragma once

namespace vek {

// Masks all six floating-point exceptions (invalid, denormal, divide by
// zero, overflow, underflow, precision) in SSE and x87 control state.
void MaskFloatingPointExceptions();

// The X11 platform when the user chose none and an X display is there: the
// window placement on monitors needs it (Wayland does not let a program
// place its windows).
void PreferX11Platform();

// Per-monitor DPI scaling of all windows; before the application object.
void EnableScaledForms();

}  // namespace vek
