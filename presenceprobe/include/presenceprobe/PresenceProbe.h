#pragma once
// The tuning dialog library libPresenceProbe.so and its one export.
//
// CallXOff runs a whole x-offset tuning modally on the calling thread: it
// selects the interface language (a Windows language id; 0x404 and 0x1404
// mean 0xC04) from the language table "XOfflanguage.xml" beside the library,
// loads the resource library "PresenceProbe" + suffix + ".rcc" beside it when
// the suffix is neither null nor empty, refuses to run while another tuning
// run is active ("You have another Calibrix in running."), and shows the mode
// dialog and then the wizard of the chosen mode. It returns when they have
// closed.
//
// Call it from the thread that runs (or will run) the application's Qt
// widgets; without a QApplication it makes one for the call.

#if defined(__GNUC__)
#define PRESENCEPROBE_EXPORT __attribute__((visibility("default")))
#else
#define PRESENCEPROBE_EXPORT
#endif

/// suffix: a zero-terminated UTF-16 string of letters, digits, "_" and "-",
/// or null.
PRESENCEPROBE_EXPORT void CallXOff(unsigned short language, const char16_t* suffix);
