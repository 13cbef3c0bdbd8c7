#ifndef POSEKIT_OV_API_H
#define POSEKIT_OV_API_H
/*
 * The C interface of the tracking library libposekit40.so.
 *
 * Plain C99 (also valid C11 and C++): every function returns an ovReturnCode
 * (0 success, negative failure) unless its comment says otherwise, and writes
 * its results through pointer arguments. No function lets an exception or a
 * signal of the library reach the caller.
 *
 * Call ovAPIInit before anything else that needs the interface and ovAPIQuit
 * last; functions that need it answer OV_API_RC_NOT_INITIALIZED before and after
 * and print "WARNING - API is not initialized." on standard error.
 *
 * Handles are opaque: each names one object kept by the library. A handle is
 * valid from the call that creates it until the call that destroys it (or
 * ovAPIQuit); a destroyed handle must not be used again, since a later object
 * may be given the same value.
 *
 * The library's calls are serialised on one process-wide lock. A client
 * callback that the library runs on one of its own threads may call back into
 * the interface, but a call that would have to wait for that lock answers
 * OV_API_RC_NOT_POSSIBLE at once instead of waiting. So does, inside a callback,
 * a call that cannot be made there at all: ovAPIQuit, and a wait for the
 * callback's own engine (its next frame, its stop).
 *
 * A client that ends (returns from main, calls exit) or unloads the library
 * without ovAPIQuit gets the quit's steps run for it then, before the library's
 * own objects go (a line of the run log says so); the library may be loaded
 * again after an unload.
 *
 * Functions run with the calling thread's x87 precision set to 53 bits and
 * give the caller's own setting back on return.
 */

#include <stdint.h>

#if defined(__GNUC__)
#define OV_API_EXPORT __attribute__((visibility("default")))
#else
#define OV_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Return codes ------------------------------------------------------ */

typedef int32_t ovReturnCode;

enum {
  OV_API_RC_OK = 0,
  /* The call is not possible now (wrong thread, Qt GUI disabled, wrong engine type,
     interface busy inside a callback). */
  OV_API_RC_NOT_POSSIBLE = -1,
  /* A null pointer, an unknown handle, an out-handle that already names an object,
     an argument out of range. */
  OV_API_RC_INVALID_ARGUMENT = -2,
  OV_API_RC_CPU_INADEQUATE = -3,
  OV_API_RC_OUT_OF_MEMORY = -5,
  OV_API_RC_FILE_NOT_READABLE = -6,
  OV_API_RC_UNSUPPORTED_FILE_TYPE = -7,
  OV_API_RC_FILE_NOT_WRITABLE = -8,
  OV_API_RC_CAMERA_NOT_FOUND = -9,
  OV_API_RC_INVALID_STATE = -11,
  OV_API_RC_STD_EXCEPTION = -12,
  /* An error of unknown kind, or a failed internal check. */
  OV_API_RC_UNKNOWN_ERROR = -13,
  OV_API_RC_INTERNAL_INCONSISTENCY = -14,
  OV_API_RC_INTERNAL_EXCEPTION = -15,
  OV_API_RC_CAMERA_STOPPED = -16,
  OV_API_RC_PUSH_FAILED = -17,
  OV_API_RC_NOT_INITIALIZED = -18,
  OV_API_RC_CAMERA_IN_USE = -20,
  OV_API_RC_TIMEOUT = -21,
  OV_API_RC_NO_DATA = -22,
  OV_API_RC_GPU_FAILED = -23
};

/* ---- Handles ----------------------------------------------------------- */

typedef struct ovEngineObject* ovEngineHandle;
typedef struct ovCameraObject* ovCameraHandle;
typedef struct ovImageObject* ovImageHandle;
typedef struct ovStringObject* ovStringHandle;
typedef struct ovVideoDisplayObject* ovVideoDisplayHandle;
typedef struct ovFileTrackerObject* ovFileTrackerHandle;

/* ---- Shared records ---------------------------------------------------- */

typedef struct ovSize2i {
  int32_t w;
  int32_t h;
} ovSize2i;

typedef struct ovCoord2d {
  double x;
  double y;
} ovCoord2d;

typedef struct ovCoord2f {
  float x;
  float y;
} ovCoord2f;

typedef struct ovCoord3f {
  float x;
  float y;
  float z;
} ovCoord3f;

/* A position in pixels of an image. */
typedef struct ovPixel {
  float x;
  float y;
} ovPixel;

typedef struct ovRect2i {
  int32_t x;
  int32_t y;
  int32_t w;
  int32_t h;
} ovRect2i;

/* A point in time or a span: seconds and microseconds. */
typedef struct ovTime {
  int64_t secs;
  int32_t usecs;
} ovTime;

/* Pixel formats. A four-character code packs its first character in the lowest byte. */
typedef enum ovImageCode {
  OV_API_IMAGECODE_BGRA_32U = 11,
  OV_API_IMAGECODE_ARGB_32U = 12,
  OV_API_IMAGECODE_BGR_24U = 20,
  OV_API_IMAGECODE_RGB_24U = 21,
  OV_API_IMAGECODE_GRAY_16U = 30,
  OV_API_IMAGECODE_GRAY_8U = 0x30303859, /* "Y800" */
  OV_API_IMAGECODE_I420 = 0x30323449,    /* "I420": Y, then U and V at half width and height */
  OV_API_IMAGECODE_YUY2 = 0x32595559     /* "YUY2" */
} ovImageCode;

/* An image in memory. A plane slot is in use when its step is not zero. */
typedef struct ovImageInfo {
  int32_t format;        /* an ovImageCode */
  ovSize2i res;          /* width and height in pixels */
  int32_t step_bytes[4]; /* bytes from one row to the next, per plane slot */
  void* plane_addr[4];   /* the first row, per plane slot */
  void* user_data;       /* the client's own value */
} ovImageInfo;

/* ---- The interface itself ---------------------------------------------- */

/* Initialises the interface; a second call while initialised does nothing and returns 0.
   The first thread to initialise becomes the interface's main thread. */
OV_API_EXPORT ovReturnCode ovAPIInit(void);

/* Releases every object that the client's handles name; afterwards no handle is valid.
   Returns 0 at once when the interface is not initialised. Inside a client callback it
   answers OV_API_RC_NOT_POSSIBLE and changes nothing. */
OV_API_EXPORT ovReturnCode ovAPIQuit(void);

/* The library's version, also before ovAPIInit. Writes nothing unless all three
   pointers are given. */
OV_API_EXPORT ovReturnCode ovAPIVersion(int* major, int* minor, int* maintenance);

/* Forbids the library's own Qt GUI (windows, panels); only before ovAPIInit, else
   OV_API_RC_NOT_POSSIBLE. */
OV_API_EXPORT ovReturnCode ovAPIInternalQtGuiDisable(void);

/* 1 when the library's own Qt GUI is disabled, else 0 (not an ovReturnCode). */
OV_API_EXPORT int ovAPIInternalQtGuiIsDisabled(void);

/* Sets the window icon of the library's windows from a PNG file named by the string.
   OV_API_RC_FILE_NOT_READABLE when there is no such file; a file that is no image gives
   an empty icon. Does nothing without a Qt GUI application. */
OV_API_EXPORT ovReturnCode ovAPISetIconFromPNG(ovStringHandle png_file_name);

/* Around a modal loop of the client's own: while inside one, deferred deletions of the
   library's Qt objects wait. Exits never count below 0. */
OV_API_EXPORT ovReturnCode ovAPIEnterModalLoop(void);
OV_API_EXPORT ovReturnCode ovAPIExitModalLoop(void);

/* Runs the Qt events pending on the calling thread once, without waiting for new ones.
   Call it from the thread that called ovAPIInit, when the client runs its own loop.
   Does nothing without a Qt application. */
OV_API_EXPORT ovReturnCode ovAPIProcessEvents(void);

/* ---- Images, strings, time values and logging control ------------------
 *
 * These functions take no interface lock (the logging functions excepted): any
 * thread may call them once the interface is initialised.
 */

/* How ovImageCreateFromInfo takes the client's memory. The value written back is
   always OV_API_IMAGE_MEMORY_COPY or OV_API_IMAGE_MEMORY_SHARE. */
typedef int32_t ovImageMemoryCopyMode;
enum {
  /* The library copies the planes into memory of its own. */
  OV_API_IMAGE_MEMORY_COPY = 0,
  /* The image's planes are the client's rows, used in place until the release callback. */
  OV_API_IMAGE_MEMORY_SHARE = 1,
  /* Share when every plane in use has an address and a step that are multiples of 32
     bytes and no step is negative; copy otherwise. */
  OV_API_IMAGE_MEMORY_AUTO = 2
};

/* Called once for every image made by ovImageCreateFromInfo when the library no longer
   needs the client's memory, with the record given at creation: in copy mode before
   ovImageCreateFromInfo returns, in share mode when the last owner of the image lets go
   (which may be a library thread). It must not throw. */
typedef void (*ovImageReleasedCallback)(ovImageInfo info);

/* Makes an image from client memory. The description is trusted: the library reads
   res.h rows of each plane in use at its step, so the memory must hold them. *copy_mode
   is read, then overwritten with the mode used. *image must not name a live image.
   The release callback runs for every call that gets past the checks of the record and
   the mode, also when the image cannot be made. */
OV_API_EXPORT ovReturnCode ovImageCreateFromInfo(const ovImageInfo* info, ovImageMemoryCopyMode* copy_mode,
                                                 ovImageHandle* image);
/* Loads a PNG file (OV_API_RC_FILE_NOT_READABLE when it cannot be loaded). A 1-bit grey
   file gives format 0. */
OV_API_EXPORT ovReturnCode ovImageCreateFromPNG(ovStringHandle file_name, ovImageHandle* image);
/* A copy of source converted to code, which may be any of the library's image codes. */
OV_API_EXPORT ovReturnCode ovImageCreateConvert(ovImageHandle source, ovImageHandle* new_image, ovImageCode code);
/* One more reference: each needs one more ovImageDestroy. */
OV_API_EXPORT ovReturnCode ovImageAddRef(ovImageHandle image);
/* Drops one reference and sets *image to null. */
OV_API_EXPORT ovReturnCode ovImageDestroy(ovImageHandle* image);
/* The image's format, size, planes (in slots 0 up) and the client's user_data. */
OV_API_EXPORT ovReturnCode ovImageGetInfo(ovImageHandle image, ovImageInfo* info);
/* Writes 1 for a live image handle, else 0. */
OV_API_EXPORT ovReturnCode ovImageIsValid(ovImageHandle image, int32_t* valid);
/* Writes a PNG file (OV_API_RC_FILE_NOT_WRITABLE when it cannot be written). */
OV_API_EXPORT ovReturnCode ovImageSaveToPNG(ovImageHandle image, ovStringHandle file_name);
/* Sets the one release callback of the process; null clears it, and the releases of
   images that still share client memory then go unreported. */
OV_API_EXPORT ovReturnCode ovRegisterImageReleaseCallback(ovImageReleasedCallback callback);

/* A UTF-16 code unit (char16_t in C11 and C++). */
#ifdef __cplusplus
typedef char16_t ovChar16;
#else
typedef uint_least16_t ovChar16;
#endif

/* Strings: text kept by the library. 8-bit text is Latin-1 (characters above U+00FF
   are written as '?'); buffer lengths count elements, the terminating zero included.
   Every call that takes a string holds it to its end, so another thread may destroy
   the handle meanwhile (the call still sees the text); the text of one string must not
   be changed by two threads at once, nor read by one while another changes it. */
OV_API_EXPORT ovReturnCode ovStringCreate(ovStringHandle* string);
OV_API_EXPORT ovReturnCode ovStringDestroy(ovStringHandle* string);
OV_API_EXPORT ovReturnCode ovStringIsValid(ovStringHandle string, int32_t* valid);
/* The length in UTF-16 code units, without a terminator. */
OV_API_EXPORT ovReturnCode ovStringLength(ovStringHandle string, int32_t* length);
OV_API_EXPORT ovReturnCode ovStringClear(ovStringHandle string);
OV_API_EXPORT ovReturnCode ovStringIsEmpty(ovStringHandle string, int32_t* empty);
OV_API_EXPORT ovReturnCode ovStringIsEqual(ovStringHandle a, ovStringHandle b, int32_t* equal);
OV_API_EXPORT ovReturnCode ovStringCopy(ovStringHandle destination, ovStringHandle source);
/* Copies the text and a zero into buf; a buffer of buf_len <= length gets the first
   buf_len - 1 characters (a warning is logged, and the answer is still 0). */
OV_API_EXPORT ovReturnCode ovStringWriteBufferW(ovStringHandle string, ovChar16* buf, int32_t buf_len);
/* As ovStringWriteBufferW; a null buf with buf_len 0 writes nothing. */
OV_API_EXPORT ovReturnCode ovStringWriteBuffer(ovStringHandle string, char* buf, int32_t buf_len);
/* The library's own zero-terminated text and its length + 1, valid until the string
   changes or is destroyed. Not to be written through. */
OV_API_EXPORT ovReturnCode ovStringGetBufferW(ovStringHandle string, const ovChar16** buf, int32_t* buf_len);
/* The text becomes buf up to its first zero or buf_len elements; buf_len 0 (with a null
   buf) empties the string. */
OV_API_EXPORT ovReturnCode ovStringReadBufferW(ovStringHandle string, const ovChar16* buf, int32_t buf_len);
OV_API_EXPORT ovReturnCode ovStringReadBuffer(ovStringHandle string, const char* buf, int32_t buf_len);

/* Time values. Results are normalised: |usecs| < 1000000 with the sign of secs. result
   may be first or second. Outputs are written only on success. */
OV_API_EXPORT ovReturnCode ovTimeAdd(const ovTime* first, const ovTime* second, ovTime* result);
/* result = second - first. */
OV_API_EXPORT ovReturnCode ovTimeDiff(const ovTime* first, const ovTime* second, ovTime* result);
OV_API_EXPORT ovReturnCode ovTimeGetSecs(const ovTime* time, double* secs);
/* Rounds to the nearest microsecond, halves away from zero; OV_API_RC_STD_EXCEPTION for
   a value that is not finite or out of range. */
OV_API_EXPORT ovReturnCode ovTimeSetSecs(double secs, ovTime* time);
OV_API_EXPORT ovReturnCode ovTimeSetMicroSecondsPart(int32_t usecs, ovTime* time);
OV_API_EXPORT ovReturnCode ovTimeSetSecondsPart(int64_t secs, ovTime* time);
OV_API_EXPORT ovReturnCode ovTimeNormalize(ovTime* time);
/* The current UTC time, seconds since 1970, to the microsecond. */
OV_API_EXPORT ovReturnCode ovTimeSetFromUTC(ovTime* time);
/* "[-]H:MM:SS:UUUUUU", hours not wrapped at 24. */
OV_API_EXPORT ovReturnCode ovTimeToString(const ovTime* time, ovStringHandle string);

/* Receives every run-log line: the zero-terminated Latin-1 text, ending in one line
   break, and its length + 1. Runs on the thread that logs, which may be a library
   thread; it may call ovLoggingRegisterCallback (its own registration stays or is
   replaced as that call says), and nothing else of the interface. */
typedef void (*ovLoggingCallback)(void* user_data, const char* line, int32_t length);

/* Creates the folder (with its parents) and moves the run log into it; new run logs are
   named "runlog_YYYY-MM-DD-hh_mm_ss.txt". */
OV_API_EXPORT ovReturnCode ovLoggingSetPath(ovStringHandle folder);
/* The run-log folder as an absolute path. */
OV_API_EXPORT ovReturnCode ovLoggingGetPath(ovStringHandle folder);
/* Run-log file output, off when the process starts; these two and
   ovLoggingRegisterCallback also work before ovAPIInit and after ovAPIQuit. */
OV_API_EXPORT ovReturnCode ovLoggingGetFileOutputEnable(int32_t* enabled);
OV_API_EXPORT ovReturnCode ovLoggingSetFileOutputEnable(int32_t enable);
/* Stores the callback and its user data, replacing the ones before; null stops the
   delivery. After it returns the previous callback is no longer called. ovAPIQuit
   clears the callback. */
OV_API_EXPORT ovReturnCode ovLoggingRegisterCallback(void* user_data, ovLoggingCallback callback);

/* Head tracker settings of a head tracking engine (engine type 1); another type answers
   OV_API_RC_NOT_POSSIBLE. The arguments are checked before the engine type. A flag is set
   only by the value 1 (any other value switches it off); getters write 1 or 0. Values
   outside a setting's bounds are clamped to them. */
#define OV_HT_MIN_HEADPOSE_PRED_PERIOD_OFFSET_MS (-100)
#define OV_HT_MAX_HEADPOSE_PRED_PERIOD_OFFSET_MS 100
OV_API_EXPORT ovReturnCode ovHTSetEyeClosureTrackingEnabled(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTGetEyeClosureTrackingEnabled(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTSetEyebrowTrackingEnabled(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTGetEyebrowTrackingEnabled(ovEngineHandle engine, int32_t* enabled);
/* Degrees of freedom of the eyebrow shape, 1 to 5. */
OV_API_EXPORT ovReturnCode ovHTSetEyebrowTrackingDOF(ovEngineHandle engine, int32_t dof);
OV_API_EXPORT ovReturnCode ovHTGetEyebrowTrackingDOF(ovEngineHandle engine, int32_t* dof);
OV_API_EXPORT ovReturnCode ovHTSetLipTrackingEnabled(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTGetLipTrackingEnabled(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTSetAutoBrightness(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTGetAutoBrightness(ovEngineHandle engine, int32_t* enabled);
/* The accepted head pitch, degrees, within -90 to 90. */
OV_API_EXPORT ovReturnCode ovHTSetHeadPosePitchRange(ovEngineHandle engine, float min, float max);
OV_API_EXPORT ovReturnCode ovHTGetHeadPosePitchRange(ovEngineHandle engine, float* min, float* max);
/* The tracking depth range, metres from the camera, within the camera's range bounds. */
OV_API_EXPORT ovReturnCode ovHTSetTrackingRanges(ovEngineHandle engine, float min, float max);
OV_API_EXPORT ovReturnCode ovHTGetTrackingRanges(ovEngineHandle engine, float* min, float* max);
/* The depth range the engine's camera and lens permit, metres: from where a 0.105 m face fills
   the image to where it spans 24 pixels or, farther in small images, to the default tracking
   range's far end (a 0.0865 m face a sixteenth of the image width wide). */
OV_API_EXPORT ovReturnCode ovHTGetTrackingRangeBounds(ovEngineHandle engine, float* nearest, float* farthest);
OV_API_EXPORT ovReturnCode ovHTSetHeadPosePredictionEnabled(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTGetHeadPosePredictionEnabled(ovEngineHandle engine, int32_t* enabled);
/* Milliseconds added to the prediction period, within the two limits above. */
OV_API_EXPORT ovReturnCode ovHTSetHeadPosePredictionPeriodOffset(ovEngineHandle engine, int32_t offset);
OV_API_EXPORT ovReturnCode ovHTGetHeadPosePredictionPeriodOffset(ovEngineHandle engine, int32_t* offset);
/* Seconds of searching before auto-initialisation restarts, above 0 (at most 10 is kept). */
OV_API_EXPORT ovReturnCode ovHTSetRestartTimeout(ovEngineHandle engine, float secs);
OV_API_EXPORT ovReturnCode ovHTGetRestartTimeout(ovEngineHandle engine, float* secs);
/* The poor-tracking threshold as a percentage, 0 to 100, of the setting's range. */
OV_API_EXPORT ovReturnCode ovHTSetRestartThreshold(ovEngineHandle engine, float percent);
OV_API_EXPORT ovReturnCode ovHTGetRestartThreshold(ovEngineHandle engine, float* percent);
OV_API_EXPORT ovReturnCode ovHTSetAutoRestartMode(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTGetAutoRestartMode(ovEngineHandle engine, int32_t* enabled);

/* Settings of the version-2 head tracking engine (engine type 1); the result pointer is
   checked before the engine type. Without a usable CUDA device the GPU settings are
   inactive: their functions answer OV_API_RC_GPU_FAILED (ovHTV2GetNumGPUs writes 0). */
/* Tracking effort, 0 up to the setting's maximum (1). */
OV_API_EXPORT ovReturnCode ovHTV2GetTrackingEffort(ovEngineHandle engine, int32_t* effort);
OV_API_EXPORT ovReturnCode ovHTV2SetTrackingEffort(ovEngineHandle engine, int32_t effort);
OV_API_EXPORT ovReturnCode ovHTV2GetRealtimeTracking(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetRealtimeTracking(ovEngineHandle engine, int32_t enabled);
/* Head pose filter level, 0 up to the maximum that ovHTV2GetHeadPoseMaxFilterLevel writes. */
OV_API_EXPORT ovReturnCode ovHTV2GetHeadPoseMaxFilterLevel(ovEngineHandle engine, int32_t* level);
OV_API_EXPORT ovReturnCode ovHTV2GetHeadPoseFilterLevel(ovEngineHandle engine, int32_t* level);
OV_API_EXPORT ovReturnCode ovHTV2SetHeadPoseFilterLevel(ovEngineHandle engine, int32_t level);
OV_API_EXPORT ovReturnCode ovHTV2GetFaceTexturePerFrame(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetFaceTexturePerFrame(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTV2GetMotionFaceDetection(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetMotionFaceDetection(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTV2GetStrictFaceDetection(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetStrictFaceDetection(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTV2GetRestartPoorTrackingEnabled(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetRestartPoorTrackingEnabled(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTV2GetRestartTimeoutEnabled(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetRestartTimeoutEnabled(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTV2GetGPUAccel(ovEngineHandle engine, int32_t* enabled);
OV_API_EXPORT ovReturnCode ovHTV2SetGPUAccel(ovEngineHandle engine, int32_t enabled);
OV_API_EXPORT ovReturnCode ovHTV2GetNumGPUs(ovEngineHandle engine, int32_t* num_gpus);
/* The GPU in use, by its position among the usable devices. */
OV_API_EXPORT ovReturnCode ovHTV2GetGPUAffinity(ovEngineHandle engine, int32_t* gpu_index);
OV_API_EXPORT ovReturnCode ovHTV2SetGPUAffinity(ovEngineHandle engine, int32_t gpu_index);
OV_API_EXPORT ovReturnCode ovHTV2GetGPUName(ovEngineHandle engine, int32_t gpu_index, ovStringHandle name);
/* The destination shares the head model that the source has built (OV_API_RC_UNKNOWN_ERROR
   when the source has none yet). */
OV_API_EXPORT ovReturnCode ovHTV2TransferTrackingKnowledge(ovEngineHandle source, ovEngineHandle destination);

/* ---- Cameras ----------------------------------------------------------- */

/* The kinds of camera. */
typedef enum ovCameraType {
  OV_API_CAMERA_TYPE_WDM = 0,        /* a capture device (webcam, capture card) */
  OV_API_CAMERA_TYPE_POINTGREY = 1,  /* the industrial camera over its driver */
  OV_API_CAMERA_TYPE_IMAGE_PUSH = 2, /* frames pushed in by the client */
  OV_API_CAMERA_TYPE_FILE = 3,       /* a movie or image-sequence file */
  OV_API_CAMERA_NUM_TYPES = 4
} ovCameraType;

typedef struct ovCameraVideoFormat {
  ovSize2i res;      /* width and height in pixels */
  int32_t format;    /* an ovImageCode */
  float frame_rate;  /* frames per second */
  int32_t bottom_up; /* non-zero when the images are stored bottom-up */
} ovCameraVideoFormat;

/* Lens parameters. Valid when calib_res.w > 0 and the focal lengths and the principal point
   are all non-zero and every value is finite; focal lengths may be negative. */
typedef struct ovCameraLensParams {
  ovCoord2d focal_len;       /* focal lengths in pixels, horizontal and vertical */
  ovCoord2d principal_point; /* in pixels */
  double skew;
  double k1, k2, k3, k4, k5; /* distortion coefficients */
  ovSize2i calib_res;        /* size of the calibration image */
} ovCameraLensParams;

/* Optional settings of the creating functions; a null pointer means not given. */
typedef struct ovCameraSettings {
  const ovCameraLensParams* lens_params; /* lens parameters of the new camera */
  const int32_t* approx_fov_deg;         /* horizontal field of view, 1..179 degrees; used only
                                            without lens_params */
  const int32_t* format_index;           /* the format to prefer (ovCameraCreate only) */
} ovCameraSettings;

/* One detected camera of a list. */
typedef struct ovCameraInfo {
  ovCameraType type;
  ovStringHandle model;   /* model name, owned by the list */
  int32_t instance_index; /* index among the detected cameras of its type */
  int32_t num_formats;
  int32_t preferred_format_index; /* index in formats of the format the library prefers */
  ovCameraVideoFormat* formats;   /* the possible formats; null when there are none */
  void* formats_key;              /* the library's; leave it alone */
} ovCameraInfo;

/* The detected cameras. The arrays belong to the library and stay valid until
   ovCameraDestroyInfoList. Making a list into a record that still describes a live list
   overwrites the record: the earlier list then stays allocated until ovAPIQuit. */
typedef struct ovCameraInfoList {
  int32_t num_cameras;
  ovCameraInfo* info; /* null when there are none */
  void* list_key;     /* the library's; leave it alone */
} ovCameraInfoList;

/* A frame pushed into an image-push camera. */
typedef struct ovCameraVideoFrame {
  ovImageHandle image;
  int32_t frame_num; /* kept unchanged */
  ovTime time;       /* capture time, UTC */
} ovCameraVideoFrame;

/* Makes the library detect cameras of the type; main thread only. Registering a type again
   detects again but keeps the first result until ovCameraDeregisterTypes. Image-push cameras
   need no registration (0 with a warning). */
OV_API_EXPORT ovReturnCode ovCameraRegisterType(int32_t type);
/* Forgets every registration and detection result; existing cameras go on working. */
OV_API_EXPORT ovReturnCode ovCameraDeregisterTypes(void);

/* Lists the detected capture and industrial cameras (0 cameras is a success). */
OV_API_EXPORT ovReturnCode ovCameraCreateInfoList(ovCameraInfoList* list);
/* Releases the list and clears the record; a cleared or empty record gives 0. */
OV_API_EXPORT ovReturnCode ovCameraDestroyInfoList(ovCameraInfoList* list);

/* Creates the camera of a list entry. settings may be null. A camera that already has a
   handle gives OV_API_RC_INVALID_ARGUMENT ("Camera is already in use."). */
OV_API_EXPORT ovReturnCode ovCameraCreate(const ovCameraInfo* camera_info,
                                          const ovCameraSettings* settings, ovCameraHandle* handle);
/* Creates a camera that plays the movie file. A movie without a transform chain of its own
   needs settings with lens parameters or a field of view. loop non-zero: the movie loops and
   the camera numbers its frames; zero: it plays once with the file's frame numbers. */
OV_API_EXPORT ovReturnCode ovCameraCreateFile(ovStringHandle filename, int32_t loop,
                                              const ovCameraSettings* settings,
                                              ovCameraHandle* handle);
/* Removes the client's handle and sets it to null; an engine using the camera keeps it. */
OV_API_EXPORT ovReturnCode ovCameraDestroy(ovCameraHandle* handle);

/* Writes 1 when the handle names a camera, else 0. */
OV_API_EXPORT ovReturnCode ovCameraIsValid(ovCameraHandle handle, int32_t* valid);
/* Also before ovAPIInit (then every handle is unknown). */
OV_API_EXPORT ovReturnCode ovCameraGetType(ovCameraHandle handle, ovCameraType* type);
/* Sets the string's text to the camera's model name; also before ovAPIInit. */
OV_API_EXPORT ovReturnCode ovCameraGetModelName(ovCameraHandle handle, ovStringHandle model);
OV_API_EXPORT ovReturnCode ovCameraGetCurrentFormat(ovCameraHandle handle,
                                                    ovCameraVideoFormat* format);

/* Creates a camera into which the client pushes its frames, of the one format and with a
   queue of max_fifo_len frames. Without lens parameters in the settings the lens is the one
   of the field of view (55 degrees unless given) at the format's size. */
OV_API_EXPORT ovReturnCode ovCameraCreateImagePush(const ovCameraVideoFormat* video_format,
                                                   int max_fifo_len,
                                                   const ovCameraSettings* settings,
                                                   ovCameraHandle* handle);
/* Pushes a frame of the camera's format into its queue, waiting at most timeout_ms for room
   (0: only if there is room now). lens_params (may be null: the camera's own) holds for this
   frame only; src_rect (may be null: the whole calibration image) is the part of the
   calibration image the frame shows. OV_API_RC_CAMERA_STOPPED while the camera does not run,
   OV_API_RC_PUSH_FAILED when the queue stays full or the camera stops or goes meanwhile.
   Other calls of the interface do not wait for a push. */
OV_API_EXPORT ovReturnCode ovCameraImagePushBlock(ovCameraHandle ov_camera_handle, int timeout_ms,
                                                  const ovCameraVideoFrame* frame,
                                                  const ovCameraLensParams* lens_params,
                                                  const ovRect2i* src_rect);
/* ovCameraImagePushBlock without a time-out: waits until there is room or the camera stops. */
OV_API_EXPORT ovReturnCode ovCameraImagePush(ovCameraHandle ov_camera_handle,
                                             const ovCameraVideoFrame* frame,
                                             const ovCameraLensParams* lens_params,
                                             const ovRect2i* src_rect);
/* Changes the image-push camera's frame rate, also while it runs; a change below 1 Hz keeps
   the format as it is. */
OV_API_EXPORT ovReturnCode ovCameraImagePushSetFrameRate(ovCameraHandle ov_camera_handle,
                                                         float frame_rate);

/* The camera's lens parameters; both also before ovAPIInit (every handle unknown then). */
OV_API_EXPORT ovReturnCode ovCameraGetLensParams(ovCameraHandle handle,
                                                 ovCameraLensParams* lens_params);
OV_API_EXPORT ovReturnCode ovCameraSetLensParams(ovCameraHandle handle,
                                                 const ovCameraLensParams* lens_params);
/* Reads a lens-parameters XML file, or a script when the name ends in ".m".
   OV_API_RC_FILE_NOT_READABLE for a missing, unreadable or malformed file (the record is
   left as it was). */
OV_API_EXPORT ovReturnCode ovCameraLoadLensParamsFile(ovStringHandle filename,
                                                      ovCameraLensParams* lens_params);
/* The pin-hole lens of a horizontal field of view of 1..179 degrees at the size: a negative
   focal length -(w / 2) / tan(hfov / 2), the principal point in the middle, no distortion. */
OV_API_EXPORT ovReturnCode ovCameraLensParamsFromHFOV(int32_t hfov_deg, ovSize2i res,
                                                      ovCameraLensParams* lens_params);

/* Exposure modes: 0 "N/A", 1 "Auto", 2 "Flickerless (50Hz)", 3 "Flickerless (60Hz)",
   4 "Sunlight", 5 "Infrared"; a camera offers a list of them. */
OV_API_EXPORT ovReturnCode ovCameraGetNumExposureModes(ovCameraHandle handle, int32_t* num_modes);
OV_API_EXPORT ovReturnCode ovCameraEnumExposureModes(ovCameraHandle handle, int32_t index,
                                                     int32_t* exposure_mode);
OV_API_EXPORT ovReturnCode ovCameraGetExposureMode(ovCameraHandle handle, int32_t* exposure_mode);
/* OV_API_RC_INVALID_ARGUMENT when the camera does not take the mode. */
OV_API_EXPORT ovReturnCode ovCameraSetExposureMode(ovCameraHandle handle, int32_t exposure_mode);
/* Brightness as a percentage 0..100. */
OV_API_EXPORT ovReturnCode ovCameraGetImageBrightness(ovCameraHandle handle, int32_t* percent);
OV_API_EXPORT ovReturnCode ovCameraSetImageBrightness(ovCameraHandle handle, int32_t percent);
/* Reflection minimising for infrared lighting: 1 on, 0 off. */
OV_API_EXPORT ovReturnCode ovCameraGetReflectionMinimize(ovCameraHandle handle, int32_t* on);
OV_API_EXPORT ovReturnCode ovCameraSetReflectionMinimize(ovCameraHandle handle, int32_t on);
/* Writes 1 when ovCameraShowControlPanel has a panel to show. */
OV_API_EXPORT ovReturnCode ovCameraHasControlPanel(ovCameraHandle handle, int32_t* has_panel);
/* Shows the camera's control panel without waiting for it to close; 0 also when there is none. */
OV_API_EXPORT ovReturnCode ovCameraShowControlPanel(ovCameraHandle handle);
/* Restores an industrial camera's settings from a memory channel, while it does not run;
   also before ovAPIInit (every handle unknown then). */
OV_API_EXPORT ovReturnCode ovCameraPtGreyRestoreMemoryChannel(ovCameraHandle handle,
                                                              int32_t channel_num);
/* Writes 1 when a file camera that does not loop has played its last frame, else 0. */
OV_API_EXPORT ovReturnCode ovCameraEOF(ovCameraHandle handle, int32_t* eof);

/* ---- Engines and their output ------------------------------------------ */

/* The kinds of engine. */
typedef int32_t ovEngineType;
enum {
  OV_API_ENGINE_TYPE_HEAD_TRACKER = 1,
  OV_API_ENGINE_TYPE_FACE_SEARCHER = 2
};

/* What an engine is doing. Below IDLE it is not initialised; above IDLE it runs. */
typedef int32_t ovEngineState;
enum {
  OV_API_ENGINE_STATE_UNINITIALIZED = 1,
  OV_API_ENGINE_STATE_IDLE = 2,
  OV_API_ENGINE_STATE_RAW_RECORDING = 3,
  OV_API_ENGINE_STATE_HT_INITIALIZING = 4, /* the face search engine: searching */
  OV_API_ENGINE_STATE_HT_TRACKING = 5,
  OV_API_ENGINE_STATE_HT_SEARCHING = 6
};

/* A head pose: positions in metres in camera coordinates, rotation as Euler angles
   about x, y, z in radians. All zero, confidence 0, while the head is not tracked. */
typedef struct ovEngineHeadPoseData {
  ovCoord3f head_pos;
  ovCoord3f left_eyeball_pos;
  ovCoord3f right_eyeball_pos;
  ovCoord3f head_rot;
  float confidence;
} ovEngineHeadPoseData;

/* One landmark of a face (or, with ids 800 to 899, of a face texture). world_pos is
   zero without a head pose, pixel_pos also without the image's projection. */
typedef struct ovFaceLandmark {
  int32_t id;
  ovCoord3f face_pos;
  ovCoord2f texture_coord;
  ovCoord3f world_pos;
  ovPixel pixel_pos;
} ovFaceLandmark;

/* A face texture: pixel = truncate(scale * texture coordinate + origin). */
typedef struct ovFaceTexture {
  int32_t type;
  ovImageInfo image_info;
  int32_t num_mask_landmarks;
  ovFaceLandmark* mask_landmarks; /* null when there are none */
  ovCoord2f origin;
  ovCoord2f scale;
} ovFaceTexture;

/* A face: its landmarks in ascending id order, its texture (or null), and the origin
   of the face's own frame in the world and in the image. glasses: 0 none, 1 glasses,
   2 not determined. */
typedef struct ovEngineFaceData {
  int32_t num_landmarks;
  ovFaceLandmark* landmarks;
  ovFaceTexture* face_texture;
  ovCoord3f face_origin_world;
  ovPixel face_origin_pixel;
  int32_t glasses;
} ovEngineFaceData;

/* In the eye records index 0 is the right eye, index 1 the left eye. */
typedef struct ovEngineEyeClosureData {
  float closure[2];
  float closure_confidence[2];
  int32_t blinking;
} ovEngineEyeClosureData;

typedef struct ovEngineGazeData {
  ovCoord3f eyeball_pos[2];
  ovCoord2f gaze_rot[2];
  int32_t calibrated;   /* 1 when the gaze is calibrated */
  int32_t eye_movement; /* 2 during a saccade, else 0 */
} ovEngineGazeData;

typedef struct ovEnginePupilData {
  ovCoord3f pupil_pos[2];
  float pupil_diameter[2];
} ovEnginePupilData;

typedef struct ovEngineEyeData {
  ovEngineEyeClosureData* eye_closure; /* each null when the engine has none */
  ovEngineGazeData* gaze;
  ovEnginePupilData* pupil;
} ovEngineEyeData;

/* One frame's output for a polling client. Each array has num_faces entries or is
   null. Everything it points to, the image handle included, stays valid until
   ovEngineDataDestroy. Start with an all-zero record. */
typedef struct ovEngineData {
  ovCameraVideoFrame video_frame;
  int32_t num_faces;
  ovEngineHeadPoseData* head_pose_data;
  ovEngineFaceData* face_data;
  ovEngineEyeData* eye_data;
  void* holder_key;
} ovEngineData;

/* Creates an engine of the type on a camera that one of the camera functions made.
   OV_API_RC_CAMERA_IN_USE when another engine already runs on that camera. */
OV_API_EXPORT ovReturnCode ovEngineCreateWithCamera(ovEngineType type, ovCameraHandle camera_handle,
                                                    ovEngineHandle* handle);
/* Creates an engine of the type on the first detected camera, which it destroys with
   the engine. OV_API_RC_CAMERA_NOT_FOUND when no camera is detected. */
OV_API_EXPORT ovReturnCode ovEngineCreate(ovEngineType type, ovEngineHandle* handle);
/* Destroys the engine (and a camera that ovEngineCreate made for it); sets *handle to null. */
OV_API_EXPORT ovReturnCode ovEngineDestroy(ovEngineHandle* handle);
/* Starts tracking; a running engine is stopped and started again. */
OV_API_EXPORT ovReturnCode ovEngineStart(ovEngineHandle engine_handle);
OV_API_EXPORT ovReturnCode ovEngineStop(ovEngineHandle engine_handle);
/* Writes 0 for a handle that names no engine. */
OV_API_EXPORT ovReturnCode ovEngineGetState(ovEngineHandle engine_handle, ovEngineState* state);
OV_API_EXPORT ovReturnCode ovEngineGetType(ovEngineHandle engine_handle, ovEngineType* type);
OV_API_EXPORT ovReturnCode ovEngineGetCamera(ovEngineHandle engine_handle, ovCameraHandle* ov_camera_handle);
/* Shows the control panel of the engine's camera; other calls may run meanwhile. */
OV_API_EXPORT ovReturnCode ovEngineShowCameraControlPanel(ovEngineHandle engine_handle);
/* 1 when the engine's camera has a control panel of its driver, else 0. */
OV_API_EXPORT ovReturnCode ovEngineHasCameraControlPanel(ovEngineHandle engine_handle, int32_t* has_panel);
/* Where the engine sends its per-frame records by UDP; ports 1024 to 49151. */
OV_API_EXPORT ovReturnCode ovEngineGetUDPOutputAddress(ovEngineHandle engine_handle, ovStringHandle address,
                                                       int32_t* port);
OV_API_EXPORT ovReturnCode ovEngineSetUDPOutputAddress(ovEngineHandle engine_handle, ovStringHandle address,
                                                       int32_t port);
OV_API_EXPORT ovReturnCode ovEngineGetUDPLoggingEnabled(ovEngineHandle engine_handle, int32_t* enabled);
/* Any non-zero value switches the UDP output on. */
OV_API_EXPORT ovReturnCode ovEngineSetUDPLoggingEnabled(ovEngineHandle engine_handle, int32_t enabled);

/* Waits up to timeout_ms for the engine's next frame and fills *data (0 or less: the
   latest frame at once). OV_API_RC_TIMEOUT when none came, OV_API_RC_NO_DATA when the
   engine has no frame yet; both leave *data as it was. A record still filled is
   released first. Needs no interface lock: another thread may stop or destroy the
   engine meanwhile. */
OV_API_EXPORT ovReturnCode ovEngineDataWaitNext(ovEngineHandle engine_handle, ovEngineData* data,
                                                int32_t timeout_ms);
/* Releases what the record points to, its image handle included; the pointers
   become null. Again on the same record does nothing. */
OV_API_EXPORT ovReturnCode ovEngineDataDestroy(ovEngineData* data);

/* Called on the engine's own thread for every frame with a head pose. The records
   and what they point to live for the call only; ovImageAddRef keeps the image. A
   callback must not start, stop or destroy its own engine, wait for its next frame
   (ovEngineDataWaitNext with a time-out) or quit the interface: those answer
   OV_API_RC_NOT_POSSIBLE. */
typedef void (*ovHTHeadPoseCallback)(void* user_data, ovEngineHeadPoseData head_pose,
                                     ovCameraVideoFrame video_frame);
/* The same for every frame with face landmarks or a face texture. */
typedef void (*ovHTFaceDataCallback)(void* user_data, ovEngineFaceData face_data,
                                     ovCameraVideoFrame video_frame);

/* Registers, replaces (from the next frame on) or, with a null callback,
   unregisters the engine's callback. Unregistering waits for a call in progress on
   another thread; no call starts after it returns. Inside a callback of the same
   engine, replacing or unregistering (itself or the other kind) answers 0 at once and
   the call in progress runs to its end; registering where no callback is registered
   needs a new connection to the engine, which cannot be made while the engine
   delivers a frame: OV_API_RC_NOT_POSSIBLE. */
OV_API_EXPORT ovReturnCode ovHTRegisterHeadPoseCallback(ovEngineHandle engine_handle, void* user_data,
                                                        ovHTHeadPoseCallback callback);
OV_API_EXPORT ovReturnCode ovHTRegisterFaceDataCallback(ovEngineHandle engine_handle, void* user_data,
                                                        ovHTFaceDataCallback callback);
/* The latest head pose (predicted, when prediction is on) without waiting; all zero
   before the first frame. */
OV_API_EXPORT ovReturnCode ovHTCurrentHeadPose(ovEngineHandle engine_handle, ovEngineHeadPoseData* head_pose);

/* ---- Video display windows ----------------------------------------------
 *
 * A window that shows an engine's camera image with the engine's overlays, inside a native
 * parent window of the client's or on its own. Create, destroy, show and re-parent on the
 * main thread only (OV_API_RC_NOT_POSSIBLE elsewhere); with the library's Qt GUI disabled
 * every function but ovVideoDisplaySetBackEnd answers OV_API_RC_NOT_POSSIBLE.
 */

/* A native window: an X11 window id (Qt's WId); 0 for none. */
typedef uintptr_t ovNativeWindow;

/* How later windows draw: 0 OpenGL, any other value QPainter. */
typedef int32_t ovVideoDisplayBackEnd;
enum {
  OV_API_VIDEO_DISPLAY_BACKEND_OPENGL = 0,
  OV_API_VIDEO_DISPLAY_BACKEND_QPAINTER = 1
};

/* What a window shows; a new window shows all but the reference frame, in colour (0x1E).
   Bits 5 to 15 are ignored when set and read as 0. */
typedef uint16_t ovVideoDisplayFlags;
enum {
  OV_API_VIDEO_DISPLAY_REFERENCE = 0x01,
  OV_API_VIDEO_DISPLAY_FACE_MASK = 0x02,
  OV_API_VIDEO_DISPLAY_PERFORMANCE = 0x04,
  OV_API_VIDEO_DISPLAY_LANDMARKS = 0x08,
  OV_API_VIDEO_DISPLAY_COLOR = 0x10 /* clear: the image in grey */
};

typedef int32_t ovVideoDisplayRecordingState;
enum {
  OV_API_VIDEO_DISPLAY_RECORDING_IDLE = 0,
  OV_API_VIDEO_DISPLAY_RECORDING_ACTIVE = 1,
  OV_API_VIDEO_DISPLAY_RECORDING_COMPRESSING = 2
};

/* The back end of windows created from now on (existing windows keep theirs). */
OV_API_EXPORT ovReturnCode ovVideoDisplaySetBackEnd(ovVideoDisplayBackEnd back_end);
/* Creates a 320 x 240 window for the engine, inside parent (0: a top-level window), shown
   when visible is non-zero. *handle must not name a live window. */
OV_API_EXPORT ovReturnCode ovVideoDisplayCreate(ovEngineHandle engine, ovVideoDisplayHandle* handle,
                                                ovNativeWindow parent, int32_t visible);
/* Destroys the window and sets *handle to null; a handle that names no window gives 0. */
OV_API_EXPORT ovReturnCode ovVideoDisplayDestroy(ovVideoDisplayHandle* handle);
/* 1 shows the window, any other value hides it. */
OV_API_EXPORT ovReturnCode ovVideoDisplayShow(ovVideoDisplayHandle handle, int32_t show);
/* Moves the window into another native parent. Only on X11; elsewhere the parent is stored.
   A parent of 0 is stored and leaves the window where it is. */
OV_API_EXPORT ovReturnCode ovVideoDisplaySetParent(ovVideoDisplayHandle handle, ovNativeWindow parent);
/* The window's own native window: a top-level window unless it was given a parent. */
OV_API_EXPORT ovReturnCode ovVideoDisplayGetWindowHandle(ovVideoDisplayHandle handle, ovNativeWindow* window);
/* The overlays and colour; OV_API_RC_NOT_POSSIBLE once the window's engine is destroyed. */
OV_API_EXPORT ovReturnCode ovVideoDisplaySetFlags(ovVideoDisplayHandle handle, ovVideoDisplayFlags flags);
OV_API_EXPORT ovReturnCode ovVideoDisplayGetFlags(ovVideoDisplayHandle handle, ovVideoDisplayFlags* flags);
/* Records what the window shows. The string names the file and receives the name of the
   file actually written (".wmv"). A start while recording changes nothing and gives 0;
   OV_API_RC_FILE_NOT_WRITABLE when the recording cannot start. */
OV_API_EXPORT ovReturnCode ovVideoDisplayRecordingStart(ovVideoDisplayHandle handle, ovStringHandle file_name,
                                                        int32_t realtime_compression);
/* Ends the recording and keeps the file (0 also without a recording). */
OV_API_EXPORT ovReturnCode ovVideoDisplayRecordingStop(ovVideoDisplayHandle handle);
/* Ends the recording and discards the file. */
OV_API_EXPORT ovReturnCode ovVideoDisplayRecordingCancel(ovVideoDisplayHandle handle);
OV_API_EXPORT ovReturnCode ovVideoDisplayRecordingStatus(ovVideoDisplayHandle handle,
                                                         ovVideoDisplayRecordingState* state);

/* ---- Offline file tracking ----------------------------------------------
 *
 * A file tracker plays one movie through a head tracking engine of its own: it may show
 * the tracked video in a window, record that window and write each frame's output
 * records to log files. Create it, poll it with ovFileTrackerWaitComplete until the
 * movie has played through (or its window was closed), then destroy it.
 */

/* How fast the movie is read. */
typedef int32_t ovFileTrackMode;
enum {
  OV_API_FILE_TRACK_MODE_ALL_FRAMES = 0, /* as fast as the engine takes every frame */
  OV_API_FILE_TRACK_MODE_REALTIME = 1,   /* at the movie's own frame rate */
  OV_API_FILE_TRACK_NUM_MODES = 2
};

/* The flags of a file tracker; values above 64 are refused, bit 6 carries nothing. */
enum {
  OV_API_FILE_TRACK_FLAG_TRACK_LIPS = 1,
  OV_API_FILE_TRACK_FLAG_TRACK_EYEBROWS = 2, /* eyebrow_dof applies only with this flag */
  /* A window shows the tracked video (main thread only; elsewhere the run goes on without
     one). A window shown without recording stays open after the tracker is destroyed. */
  OV_API_FILE_TRACK_FLAG_SHOW_DISPLAY = 4,
  /* The window's video is recorded to "<output folder>/<movie name without its last
     suffix>(Tracked).wmv" (main thread only). */
  OV_API_FILE_TRACK_FLAG_RECORD_DISPLAY = 8,
  OV_API_FILE_TRACK_FLAG_REALTIME_COMPRESSION = 16,
  /* "<output folder>/Logfiles" receives "HeadV2.fll", "eod.txt" (a header line and a line
     per frame) and, with lips or eyebrows, "FaceV2.fll". */
  OV_API_FILE_TRACK_FLAG_LOG_FILES = 32
};

/* Creates a tracker, which is tracking when the call returns. *handle must not name a live
   tracker. output_folder is made with its parents; an empty text means the working folder.
   lens_params_file (may be null) names a lens-parameters file; without one, approx_fov_deg
   (may be null) gives the horizontal field of view, unless the movie carries its lens.
   pose_filter_level and eyebrow_dof may be null (the engine's settings stay). */
OV_API_EXPORT ovReturnCode ovFileTrackerCreate(ovFileTrackerHandle* handle, ovFileTrackMode mode,
                                               ovStringHandle movie_file, ovStringHandle output_folder,
                                               uint32_t flags, ovStringHandle lens_params_file,
                                               const int32_t* approx_fov_deg,
                                               const int32_t* pose_filter_level,
                                               const int32_t* eyebrow_dof);
/* Waits up to timeout_ms (checked every 100 ms; 0 checks once) for the run to complete and
   writes 1 when it has, else 0. A run completes once its engine has stopped: at the
   movie's end (with every frame read from it tracked, in all-frames mode; a damaged
   movie ends where its frames do), when its window is closed, or when it is destroyed or
   aborted. Other threads may use the interface while it waits; with a window, call it
   from the main thread, whose Qt events it runs meanwhile. Inside a client callback a
   wait that cannot take the interface back after a sleep answers OV_API_RC_NOT_POSSIBLE. */
OV_API_EXPORT ovReturnCode ovFileTrackerWaitComplete(ovFileTrackerHandle handle, int32_t timeout_ms,
                                                     int32_t* complete);
/* Stops the tracker's engine (and its recording) and destroys the tracker; sets *handle to null. */
OV_API_EXPORT ovReturnCode ovFileTrackerDestroy(ovFileTrackerHandle* handle);
/* Stops and destroys every file tracker. */
OV_API_EXPORT ovReturnCode ovFileTrackAbortAll(void);
/* Creates a tracker, waits for it and destroys it: 0 once the movie has played through.
   When the wait is refused (inside a client callback) the tracker is destroyed and the
   refusal answered. */
OV_API_EXPORT ovReturnCode ovFileTrack(ovFileTrackMode mode, ovStringHandle movie_file,
                                       ovStringHandle output_folder, uint32_t flags,
                                       ovStringHandle lens_params_file, const int32_t* approx_fov_deg,
                                       const int32_t* pose_filter_level, const int32_t* eyebrow_dof);

/* ---- Still-image face search --------------------------------------------
 *
 * Faces in one image, or in a sequence of up to 20 images of one size taken as consecutive
 * video frames, found on the caller's thread without an engine or camera.
 */

/* What a search accepts. Initialise it with ovFaceSearchConstraintsInitialize and change
   single fields. Angle limits in degrees either way (roll at most 180), depths in metres. */
typedef struct ovFaceSearchConstraints {
  uint32_t constraints_size;      /* sizeof(ovFaceSearchConstraints) */
  uint32_t use_face_width;        /* bit 0 set: the face width range applies */
  float max_roll_deg;             /* 30 */
  float max_pitch_deg;            /* 45 */
  float max_yaw_deg;              /* 25 */
  uint32_t min_face_width_pixels; /* at least 24 when used */
  uint32_t max_face_width_pixels;
  float min_face_range_m; /* the lens's range bounds (ovFaceSearchGetRangeBounds) */
  float max_face_range_m;
} ovFaceSearchConstraints;

/* What a search adds to its results (level 1) and how many it keeps per image (0: all). */
typedef struct ovFaceSearchResultOptions {
  uint32_t options_size; /* sizeof(ovFaceSearchResultOptions) */
  uint32_t search_glasses;
  uint32_t search_lips;
  uint32_t search_eyebrows;
  uint32_t max_num_results;
} ovFaceSearchResultOptions;

/* Search levels: 0 finds faces, 1 also places their landmarks. */
enum {
  OV_API_FACE_SEARCH_LEVEL_0 = 0,
  OV_API_FACE_SEARCH_LEVEL_1 = 1
};

/* One face: the index of its image in the sequence, its head pose and its face data. */
typedef struct ovFaceSearchResult {
  int32_t image_index;
  ovEngineHeadPoseData head_pose;
  ovEngineFaceData face_data;
} ovFaceSearchResult;

/* The faces found; the arrays belong to the library until ovFaceSearchResultListDestroy
   (or ovAPIQuit). All zero when no face was found. */
typedef struct ovFaceSearchResultList {
  int32_t num_results;
  ovFaceSearchResult* results;
  void* holder_key; /* the library's; leave it alone */
} ovFaceSearchResultList;

/* The defaults for an image size (at least 24 x 24) and a lens (null: the pin-hole lens of a
   55 degree horizontal field of view at that size). */
OV_API_EXPORT ovReturnCode ovFaceSearchConstraintsInitialize(ovSize2i image_size, const ovCameraLensParams* lens_params,
                                                             uint32_t constraints_size,
                                                             ovFaceSearchConstraints* constraints);
/* The defaults: glasses, lips and eyebrows searched, all results kept. */
OV_API_EXPORT ovReturnCode ovFaceSearchResultOptionsInitialize(uint32_t options_size,
                                                               ovFaceSearchResultOptions* options);
/* The nearest and farthest face depths, metres, that a search finds through the lens (null:
   the 55 degree lens at image_size) in an image of at least 24 x 20 pixels. The lens is used
   as it is, not scaled to image_size. */
OV_API_EXPORT ovReturnCode ovFaceSearchGetRangeBounds(ovSize2i image_size, const ovCameraLensParams* lens_params,
                                                      float* min_face_range_m, float* max_face_range_m);
/* Searches the images. constraints, options and lens_params may be null (the defaults; the
   default constraints always take their depths from the 55 degree lens). Images without lens
   parameters are given the lens used; *result_list is filled, and is all zero when no face
   was found. */
OV_API_EXPORT ovReturnCode ovFaceSearch(const ovImageHandle* images, uint32_t num_images, uint32_t search_level,
                                        const ovFaceSearchConstraints* constraints,
                                        const ovFaceSearchResultOptions* options,
                                        const ovCameraLensParams* lens_params, ovFaceSearchResultList* result_list);
/* Releases the list's arrays and zeroes the record; a list released before, or from before
   ovAPIQuit, gives a warning and 0. */
OV_API_EXPORT ovReturnCode ovFaceSearchResultListDestroy(ovFaceSearchResultList* result_list);
/* The same as ovFaceSearchResultListDestroy. */
OV_API_EXPORT ovReturnCode ovFaceSearchDestroyResults(ovFaceSearchResultList* result_list);

/* ---- Coordinate conversions ---------------------------------------------
 *
 * Pure computations on their arguments: any thread, no interface lock. Outputs are written
 * only on success. A lens is usable when valid (see ovCameraLensParams); k3 and k4 must be 0
 * (else OV_API_RC_INTERNAL_EXCEPTION).
 */

/* A point of the camera frame (metres, z forward, not 0) to a pixel of the calibration image. */
OV_API_EXPORT ovReturnCode ovCoordWorldToPixel(const ovCameraLensParams* lens_params, const ovCoord3f* world_point,
                                               ovCoord2f* pixel);
/* A point of the head's frame to the camera frame: R(head_rot) p + head_pos, with
   R = Rx(rot.x) Ry(rot.y) Rz(rot.z). */
OV_API_EXPORT ovReturnCode ovCoordFaceToWorld(const ovEngineHeadPoseData* head_pose, const ovCoord3f* face_point,
                                              ovCoord3f* world_point);
/* The two above, one after the other. */
OV_API_EXPORT ovReturnCode ovCoordFaceToPixel(const ovEngineHeadPoseData* head_pose,
                                              const ovCameraLensParams* lens_params, const ovCoord3f* face_point,
                                              ovCoord2f* pixel);
/* A face texture coordinate to a whole pixel of the texture image (truncated toward zero). */
OV_API_EXPORT ovReturnCode ovFaceTexCoordToPixel(const ovFaceTexture* face_texture, const ovCoord2f* texture_coord,
                                                 ovCoord2f* pixel);
/* The same for the texture's mask landmark of the index (0 up to num_mask_landmarks - 1). */
OV_API_EXPORT ovReturnCode ovFaceTexMaskIndexToPixel(const ovFaceTexture* face_texture, int32_t mask_landmark_index,
                                                     ovCoord2f* pixel);

/* ---- Augmented-reality matrices -----------------------------------------
 *
 * 4 x 4 matrices for OpenGL, column-major (element 4 * column + row); any thread.
 */

/* The face-to-world matrix of a head pose: [R t; 0 0 0 1] as in ovCoordFaceToWorld. */
OV_API_EXPORT ovReturnCode ovARGetFaceToWorldTransformMatrix(ovEngineHeadPoseData head_pose, float* matrix);
/* The model-view (the identity) and projection matrices that draw the camera frame over an
   image of image_size taken through the lens (skew and distortion left out), between the
   depths near_z < far_z (metres, both above 0). Nothing is written on a failure. */
OV_API_EXPORT ovReturnCode ovARGetWorldCoordMatricesFromLensParams(ovCameraLensParams lens_params, ovSize2i image_size,
                                                                   float near_z, float far_z, float* model_view,
                                                                   float* projection);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* POSEKIT_OV_API_H */
