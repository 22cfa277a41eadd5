/* ZOR32: the identification unit on a serial line. Flat C interface; every
 * function returns one of the ZOR_ result codes below. */
#ifndef KZV_DRIVERS_ZOR32_ZOR32_H_
#define KZV_DRIVERS_ZOR32_ZOR32_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZOR32_API __attribute__((visibility("default")))

/* Result codes. */
#define ZOR_OK 0
#define ZOR_INVALID_HANDLE 0x10001
#define ZOR_INVALID_KEY 0x10002
#define ZOR_INVALID_POINTER 0x10003
#define ZOR_INVALID_INDEX 0x10004
#define ZOR_INVALID_LEVEL 0x10005
#define ZOR_HARDWARE_NOT_RESPONDING 0x20001
#define ZOR_HARDWARE_FAILURE 0x20002
#define ZOR_BUSY 0x20003
#define ZOR_CLEAR_RX_BUFFER_FAILURE 0x20004
#define ZOR_ERROR_ENCRYPTION_OFF 0x20005
#define ZOR_ERROR_ENCRYPTION_ON 0x20006
#define ZOR_PORT_NOT_FOUND 0x30001
#define ZOR_PORT_IN_USE 0x30002
#define ZOR_INVALID_PORT_TYPE 0x30003
#define ZOR_MEM_ALLOC_ERROR 0x40001
#define ZOR_CORE_LOAD_ERROR 0x50001
#define ZOR_CORE_NOT_FOUND 0x50002
#define ZOR_TIMEOUT_ERROR 0x60001
#define ZOR_FUNCTION_NOT_AVAILABLE 0x70001
#define ZOR_FUNCTION_NOT_SUPPORTED 0x70002
#define ZOR_FINGER_NOT_PRESENT 0x80001
#define ZOR_INDEX_IN_USE 0x90001
#define ZOR_INDEX_NOT_IN_USE 0x90002
#define ZOR_CHECKSUM_ERROR 0x100001
#define ZOR_FAIL (-1)
/* What ZORGetErrorString returns for a code it does not know. */
#define ZOR_UNKNOWN_RETURN_CODE 0x10000001

/* Port types; only ZOR_PORT_SERIAL is supported. */
#define ZOR_PORT_PNP 0
#define ZOR_PORT_SERIAL 1
#define ZOR_PORT_PARALLEL 2
#define ZOR_PORT_USB 3
#define ZOR_PORT_TCPIP 4
#define ZOR_PORT_IPX 5

#define ZOR_MAX_INDEX 1000
#define ZOR_TEMPLATE_SIZE 320
#define ZOR_GREY_WIDTH 128
#define ZOR_GREY_HEIGHT 256
#define ZOR_GREY_SIZE 32768
#define ZOR_MONO_SIZE 4096
#define ZOR_ATTRIBUTE_SIZE 48
#define ZOR_PROFILE_SIZE 65
/* Longest text ZORGetErrorString writes, with its terminating NUL. */
#define ZOR_ERROR_STRING_SIZE 32

/* The handle keeps the 92-byte layout of the 32-bit library: the device lock
 * and the port, pointers there, are 32-bit ids in the library's registry
 * here. Callers treat it as opaque apart from the leading "ZORS". */
typedef struct ZOR_HANDLE {
  char magic[4];
  uint8_t reserved[44];
  int32_t port_type;
  int32_t port_number;
  int32_t baud_rate;
  uint32_t device_lock;
  uint32_t port;
  uint8_t encryption;
  uint8_t device_key[8];
  uint8_t session_key[8];
  uint8_t state;
  int32_t sequence;
} ZOR_HANDLE;

/* Eleven values from the unit's information queries; word 2 is the number
 * of index slots, words 6 to 8 add up to the template length. */
typedef struct ZOR_DEVICE_INFO {
  int32_t value[11];
} ZOR_DEVICE_INFO;

typedef struct ZOR_PORT_INFO {
  int32_t port_type;
  int32_t port_number;
  int32_t baud_rate;
} ZOR_PORT_INFO;

/* Stands in for a window or device context: 32-bit 0xAARRGGBB pixels,
 * stride in pixels. Drawing is clipped to width x height. */
typedef struct ZOR_PIXEL_BUFFER {
  uint32_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;
} ZOR_PIXEL_BUFFER;

/* Called when an asynchronous read has finished: (user, result of the read,
 * user). */
typedef void (*ZOR_CALLBACK)(void* user, int32_t result, void* user2);

ZOR32_API int32_t ZORStartup(void);
ZOR32_API int32_t ZORShutdown(void);
ZOR32_API int32_t ZORAcquireDevice(ZOR_HANDLE** handle, int32_t port_type, int32_t port_number,
                                   const uint8_t* key);
ZOR32_API int32_t ZORReleaseDevice(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORResetDevice(int32_t port_type, int32_t port_number);
ZOR32_API int32_t ZORQueryDevice(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORQueryDeviceEx(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORSetDeviceTransferSpeed(ZOR_HANDLE* handle, int32_t speed);
ZOR32_API int32_t ZORGetDeviceInfo(ZOR_HANDLE* handle, ZOR_DEVICE_INFO* info);
ZOR32_API int32_t ZORGetPortInfo(ZOR_HANDLE* handle, ZOR_PORT_INFO* info);
ZOR32_API int32_t ZORSetSensor(ZOR_HANDLE* handle, int32_t on);
ZOR32_API int32_t ZORQuerySensor(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORGetSensor(ZOR_HANDLE* handle, int32_t* state);
/* Sets the unit's mode byte to 1, then flashes the LEDs `count` times
 * (1 to 255). */
ZOR32_API int32_t ZORFlashLEDs(ZOR_HANDLE* handle, int32_t count);
ZOR32_API int32_t ZORScanToGrey(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORConvertGreyToMono(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORConvertMonoToTemplate(ZOR_HANDLE* handle, int32_t index, int32_t overwrite);
ZOR32_API int32_t ZORCopyIndex(ZOR_HANDLE* handle, int32_t from, int32_t to, int32_t overwrite);
ZOR32_API int32_t ZORRegisterID(ZOR_HANDLE* handle, int32_t index, int32_t level, int32_t overwrite);
ZOR32_API int32_t ZORVerifyID(ZOR_HANDLE* handle, int32_t* value, int32_t index);
ZOR32_API int32_t ZORFindIDInList(ZOR_HANDLE* handle, int32_t* value, int32_t* index,
                                  const int32_t* list, int32_t count);
ZOR32_API int32_t ZORFindIDInRange(ZOR_HANDLE* handle, int32_t* value, int32_t* index, int32_t from,
                                   int32_t to);
ZOR32_API int32_t ZORCompareTemplate(ZOR_HANDLE* handle, int32_t* value, int32_t index);
ZOR32_API int32_t ZORFindTemplateInRange(ZOR_HANDLE* handle, int32_t* value, int32_t* index,
                                         int32_t from, int32_t to);
ZOR32_API int32_t ZORFindTemplateInList(ZOR_HANDLE* handle, int32_t* value, int32_t* index,
                                        const int32_t* list, int32_t count);
ZOR32_API int32_t ZORSetCompareLevel(ZOR_HANDLE* handle, int32_t index, int32_t level);
ZOR32_API int32_t ZORGetCompareLevel(ZOR_HANDLE* handle, int32_t index, int32_t* level);
ZOR32_API int32_t ZORSetGlobalCompareLevel(ZOR_HANDLE* handle, int32_t level);
ZOR32_API int32_t ZORGetGlobalCompareLevel(ZOR_HANDLE* handle, int32_t* level);
/* Templates are ZOR_TEMPLATE_SIZE bytes; ZORReadIndex writes exactly that
 * many, so the caller's buffer must hold at least ZOR_TEMPLATE_SIZE. */
ZOR32_API int32_t ZORWriteIndex(ZOR_HANDLE* handle, int32_t index, const uint8_t* tmpl);
ZOR32_API int32_t ZORReadIndex(ZOR_HANDLE* handle, int32_t index, uint8_t* tmpl);
ZOR32_API int32_t ZORClearIndex(ZOR_HANDLE* handle, int32_t index);
ZOR32_API int32_t ZORQueryIndex(ZOR_HANDLE* handle, int32_t index);
ZOR32_API int32_t ZORWriteGreyData(ZOR_HANDLE* handle, const uint8_t* image);
ZOR32_API int32_t ZORReadGreyData(ZOR_HANDLE* handle, uint8_t* image);
ZOR32_API int32_t ZORClearGreyData(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORWriteMonoData(ZOR_HANDLE* handle, const uint8_t* image);
ZOR32_API int32_t ZORReadMonoData(ZOR_HANDLE* handle, uint8_t* image);
ZOR32_API int32_t ZORClearMonoData(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORWriteAttributeData(ZOR_HANDLE* handle, int32_t index, const uint8_t* data);
ZOR32_API int32_t ZORReadAttributeData(ZOR_HANDLE* handle, int32_t index, uint8_t* data);
/* The profile block is ZOR_PROFILE_SIZE bytes; these move the bytes
 * [offset, offset + length) of it. */
ZOR32_API int32_t ZORWriteProfileData(ZOR_HANDLE* handle, int32_t offset, int32_t length,
                                      const uint8_t* data);
ZOR32_API int32_t ZORReadProfileData(ZOR_HANDLE* handle, int32_t offset, int32_t length,
                                     uint8_t* data);
ZOR32_API int32_t ZORClearProfileData(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORClearFlash(ZOR_HANDLE* handle);
ZOR32_API int32_t ZORDirectControl(ZOR_HANDLE* handle, const uint8_t* request, int32_t length,
                                   uint8_t* reply, int32_t reply_length, int32_t reply_timeout_ms);
ZOR32_API int32_t ZORSetDeviceKey(ZOR_HANDLE* handle, const uint8_t* key);
ZOR32_API int32_t ZORSetSessionKey(ZOR_HANDLE* handle, const uint8_t* key);
ZOR32_API int32_t ZORSetEncryptionMode(ZOR_HANDLE* handle, int32_t mode);
ZOR32_API int32_t ZORGetEncryptionMode(ZOR_HANDLE* handle);
/* Writes the code's name (at most `size` bytes with the NUL) and returns
 * the code; an unknown code gives ZOR_UNKNOWN_RETURN_CODE. */
ZOR32_API int32_t ZORGetErrorString(int32_t code, char* text, uint32_t size);
/* Read the image from the unit and draw it at (x, y) in its own size
 * (128 x 256). */
ZOR32_API int32_t ZORReadGreyDataEx(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y,
                                    uint8_t* image);
ZOR32_API int32_t ZORReadMonoDataEx(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y,
                                    uint8_t* image);
ZOR32_API int32_t ZORDrawGreyDataEx(const uint8_t* image, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y);
ZOR32_API int32_t ZORDrawMonoDataEx(const uint8_t* image, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y);
/* Read, then draw scaled into the rectangle (x, y, width, height). */
ZOR32_API int32_t ZORReadDrawGreyDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y,
                                           int32_t width, int32_t height, uint8_t* image);
ZOR32_API int32_t ZORReadDrawMonoDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y,
                                           int32_t width, int32_t height, uint8_t* image);
ZOR32_API int32_t ZORDrawGreyDataWin32(ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y, int32_t width,
                                       int32_t height, const uint8_t* image);
ZOR32_API int32_t ZORDrawMonoDataWin32(ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y, int32_t width,
                                       int32_t height, const uint8_t* image);
/* Start a thread for the read; ZOR_OK means it started. The image buffer
 * (and the pixel buffer) must stay valid until the callback has run;
 * ZORReleaseDevice waits for running reads. */
ZOR32_API int32_t ZORAsyncReadGreyData(ZOR_HANDLE* handle, uint8_t* image, ZOR_CALLBACK callback, void* user);
ZOR32_API int32_t ZORAsyncReadMonoData(ZOR_HANDLE* handle, uint8_t* image, ZOR_CALLBACK callback, void* user);
ZOR32_API int32_t ZORAsyncReadDrawGreyDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x,
                                                int32_t y, int32_t width, int32_t height, uint8_t* image,
                                                ZOR_CALLBACK callback, void* user);
ZOR32_API int32_t ZORAsyncReadDrawMonoDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x,
                                                int32_t y, int32_t width, int32_t height, uint8_t* image,
                                                ZOR_CALLBACK callback, void* user);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* KZV_DRIVERS_ZOR32_ZOR32_H_ */
