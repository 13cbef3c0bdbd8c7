#pragma once
// The 3D camera control library: finding the USB 3D camera, its 3D mode,
// keep-alive, infrared level, wake and sleep, and the parameter block in the
// camera's flash.
//
// Every function answers 0 for success or a negative code, and prints its
// messages to standard output, each with a line end. Thread-safe: one lock is
// held around each function's camera work. Each call except the wake, sleep
// and keep-alive ones finds the camera afresh.

#include <string>

#if defined(__GNUC__)
#define IRLINK_EXPORT __attribute__((visibility("default")))
#else
#define IRLINK_EXPORT
#endif

extern "C" {

/// Finds the camera of chip type 106 in the '-' state and keeps it for the
/// wake, sleep and keep-alive calls. 0 (also when already done); -2 not found.
IRLINK_EXPORT int Control_3D_Init();
/// Forgets the camera of Control_3D_Init. 0.
IRLINK_EXPORT int Control_3D_Uninit();
/// Keep-alive, then the wake bit set. 0; -61 failed; -64 not initialised.
IRLINK_EXPORT int Wake_up_3DCam();
/// The wake bit cleared. 0; -62 failed; -64 not initialised.
IRLINK_EXPORT int Sleep_down_3DCam();
/// The keep-alive command. 0; -63 failed; -64 not initialised.
IRLINK_EXPORT int send_Msg();

/// Writes the device path ("/dev/videoN") of the camera in the '=' state
/// (state non-zero) or the '-' state (state 0), with a terminating zero, into
/// a buffer of buffer_length characters. 0; -50 no camera; -53 the path and
/// its terminator do not fit (the buffer is left unchanged).
IRLINK_EXPORT int Get_3D_Camera_ptr(char16_t* buffer, int state, int buffer_length);
/// 3D on (1) or off (0). 0; -57 switching on failed; -56 switching off
/// failed; -50 no camera; any other value of on is answered unchanged.
IRLINK_EXPORT int Camera_set_3D(int on);
/// The infrared level 1 to 99. 0; -53 outside; -58 failed; -50 no camera.
IRLINK_EXPORT int Camera_SetIR_value(unsigned level);

// The parameter block: slots 0 to 42 hold the 43 keys' values, 43 to 79
// appended values. -50 no camera; -51 read failed; -52 write failed; -53
// refused arguments.

/// Writes the n values into slots 0 to n - 1 (n up to 100, each value up to 24 characters).
IRLINK_EXPORT int CameraW_data_only(const std::string* items, int n);
/// Writes the 43 key values that the key=value items set; the others are emptied.
IRLINK_EXPORT int CameraW(const std::string* items, int count);
/// Reads slots 0 to n - 1 (n up to 150).
IRLINK_EXPORT int CameraR(std::string* values, int n);
/// Reads slots 0 to n - 1 as numbers (0 for a text that does not begin with one).
IRLINK_EXPORT int CameraR_double(double* numbers, int n);
/// Replaces a key (one of the 43) with its value.
IRLINK_EXPORT int CameraR_one(std::string& text);
/// Sets one key=value item, keeping the other key values.
IRLINK_EXPORT int CameraW_one(const std::string& item);
/// Sets the items' keys; values of unknown keys go to slots 43 onwards.
IRLINK_EXPORT int CameraW_append_new(const std::string* items, int n);
/// Reads the first count of slots 0 to 79.
IRLINK_EXPORT int CameraR_append_ALL_new(std::string* values, int count);
/// 0 when the camera holds a parameter block; -55 when not.
IRLINK_EXPORT int Camera_data_has();
/// Sets the key values of the key=value lines of a text file (path in UTF-8),
/// starting from the camera's values when it holds a block. -54 the file
/// cannot be opened or is larger than 1 MiB.
IRLINK_EXPORT int CameraW_FILE(const char* path);

} // extern "C"
