#pragma once

#include <QString>

// Start-up's window creation, shared by the program and the end-to-end tests: the main window
// first, then the log window, each reference set before its window's creation handler runs.
// An error in a creation handler is shown by the error display and start-up goes on.
void CreateForms();
// Destroys both windows and clears the references.
void DestroyForms();
