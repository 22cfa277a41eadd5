/* brel: the fingerprint sensor library (libbrel.so). Flat C interface: the
 * caller holds handles in its own memory, the library owns every object a
 * handle reaches. Every function returns 0 or a group base plus a five-digit
 * code; BRELGetErrorText gives its text.
 *
 * Threads: calls may come from several threads. The library runs one call
 * at a time and serves the callers in the order they came; a call waits
 * while another thread's call runs, for as long as that call takes: a
 * capture or an enrolment holds the library while it waits for a finger,
 * and an enrolment while its callback runs (BRELReleaseDevice stops a
 * capture on its device first). The enrolment callback runs inside
 * the call: it may call the library itself, but must not wait for another
 * thread that calls the library (that thread waits for the enrolment, and
 * neither returns).
 *
 * Archives: an archive has one opening at a time, across threads and
 * processes. A second BRELAcquireArchive of it answers at once with
 * BREL_ARCHIVE_IN_USE; one whose lock cannot be taken at all (a lock file
 * of another account, a file system without locks) with
 * BREL_ARCHIVE_CANNOT_LOCK. A child made by fork does not hold its parent's
 * archives and must not use their handles.
 *
 * Damaged users: a user whose stored entry is damaged (does not decipher
 * or parse, is missing, is stored twice, holds another user's record)
 * answers BREL_ENTRY_DAMAGED wherever it is read, and one whose entry could not be
 * read now (no file handle or memory left, an I/O or database error)
 * answers BREL_ENTRY_NOT_READ_NOW, which says nothing about the entry.
 * An archive that cannot be opened or created now, and a setting that
 * cannot be read now (with the base of the step that read it), answer
 * BREL_ENTRY_NOT_READ_NOW as well; a failed creation leaves nothing.
 *
 * Settings folder: the library reads "tesmar.ini" from, and writes the
 * template of the last finger into, only a folder no other account can
 * change at that moment (the account's own, closed to others' writes,
 * every folder above it root's or the account's and closed unless it is
 * sticky; the library's own folder may be root's). A call that would read
 * or write one that is not answers BREL_SETTINGS_FOLDER_REFUSED with the
 * base of the step that read it; the debug output names the folder.
 * BRELIdentify compares the other users: it finds an intact user's finger
 * as ever, and answers with one of these codes (rejected 1) only when no
 * intact user matched, since the finger may be that of the user it could
 * not compare. */
#ifndef KZV_BREL_INCLUDE_BREL_H_
#define KZV_BREL_INCLUDE_BREL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BREL_API __attribute__((visibility("default")))

/* Group bases of the results. */
#define BREL_BASE_FREE 100000       /* BRELFree with a null handle */
#define BREL_BASE_PROCESSING 200000 /* processing and matching */
#define BREL_BASE_IMAGE 600000      /* images, utilities, BRELGetErrorText */
#define BREL_BASE_ARCHIVE 700000    /* verification, enrolment, archive, users */
#define BREL_BASE_DEVICE 800000     /* the sensor */

/* Codes after the base that callers commonly test for. */
#define BREL_OK 0
#define BREL_CANCELLED 11150
#define BREL_ENROLL_FAILED 11160
#define BREL_NOT_IMPROVED 11170
#define BREL_NOT_FUSION_ENCODED 11171
#define BREL_USER_NOT_FOUND 11200
#define BREL_LOW_VARIABILITY 11800
#define BREL_BAD_PICTURE 12802
#define BREL_NO_FINGER 14551
#define BREL_ARCHIVE_IN_USE 21009       /* another opening holds the archive */
#define BREL_ENTRY_NOT_READ_NOW 21010   /* an entry, the archive or a setting could not be read now; try again */
#define BREL_SETTINGS_FOLDER_REFUSED 22003 /* another account could change the settings or template folder */
#define BREL_ARCHIVE_CANNOT_LOCK 21011  /* the archive's lock cannot be taken: not opened */
#define BREL_ENTRY_DAMAGED 21103        /* a user's entry is damaged */
#define BREL_FUSION_NOT_AVAILABLE 24123
#define BREL_FATAL 29000
#define BREL_UNKNOWN_MODE 29001
#define BREL_INVALID_HANDLE 29002
#define BREL_INVALID_RAW_DATA 29003
#define BREL_INVALID_BIOMETRIC 29004
#define BREL_INVALID_ITERATOR 29005
#define BREL_INVALID_REFERENCE 29006
#define BREL_INVALID_BIODATA_ARGS 29007
#define BREL_NO_ENROLL_IMAGE_SETTING 29008

/* Capture modes of BRELCapture and the live functions. */
#define BREL_CAPTURE_SINGLE 0
#define BREL_CAPTURE_TRIGGER 1

/* Open modes of BRELAcquireArchive: "r", "w", "a+", "R", "W", "A+". */
#define BREL_ARCHIVE_READ 0
#define BREL_ARCHIVE_WRITE 1
#define BREL_ARCHIVE_APPEND 2
#define BREL_ARCHIVE_READ_UPPER 3
#define BREL_ARCHIVE_WRITE_UPPER 4
#define BREL_ARCHIVE_APPEND_UPPER 5

/* Sizes of the caller's buffers. */
#define BREL_ID_SIZE 16         /* user ID: 1 to 12 letters or digits and a zero */
#define BREL_ERROR_TEXT_SIZE 163 /* BRELGetErrorText's buffer */

/* Tags of a handle. */
#define BREL_TAG_DEVICE "Device"
#define BREL_TAG_RAW_DATA "RawData"
#define BREL_TAG_BIOMETRIC "Biometric"
#define BREL_TAG_ARCHIVE "Archive"
#define BREL_TAG_REFERENCE "Reference"
#define BREL_TAG_RAW_DATA_CM "RawData_CM"
#define BREL_TAG_INVALID "Invalid"

/* A handle: a tag naming the kind of object and a cell number into the
 * library's registries (never an address; 0 when invalid). */
typedef struct ApiHandle {
  char tag[12];
  uint32_t cell;
} ApiHandle;

/* Exported biometric data (BRELGetBioData's output, freed by BRELFree):
 * tag "Reference", the size of the data, the data. */
typedef struct ReferenceBlock {
  char tag[12];
  int32_t size;
  unsigned char* data;
} ReferenceBlock;

/* A user's data, zero-terminated text fields. */
typedef struct ApiUserRecord {
  char VorName[256];
  char NachName[256];
  char Finger[3];
  char Kommentar[256];
  char ID[BREL_ID_SIZE];
} ApiUserRecord;

/* The enrolment functions' user interaction. `flag` is 0 before each capture
 * and 1 after an image was rejected. BRELOffLineEnrollment passes a handle
 * the callback fills with a "RawData" handle (from BRELBMP2RawData, for
 * example); the live functions pass a null handle. A non-zero result ends the
 * enrolment. It runs while the enrolment holds the library (see Threads
 * above): it must not wait for another thread that calls the library. */
typedef int (*BRELUserCallback)(int* flag, ApiHandle* raw_data);

/* Sensor. */
BREL_API int BRELAcquireDevice(ApiHandle* device);
BREL_API int BRELReleaseDevice(ApiHandle* device);
BREL_API int BRELCapture(ApiHandle* device, ApiHandle* raw_data, int mode);
BREL_API int BRELTest(ApiHandle* device, int* count);

/* Processing and matching. `id` buffers hold BREL_ID_SIZE bytes. */
BREL_API int BRELProcess(ApiHandle* raw_data, ApiHandle* biometric);
BREL_API int BRELVerify(ApiHandle* archive, ApiHandle* biometric, const char* id, int* rejected);
BREL_API int BRELVerifyVersusBioData(ApiHandle* biometric, ReferenceBlock* reference, int* rejected,
                                     int* score);
BREL_API int BRELLiveVerify(ApiHandle* device, int mode, ApiHandle* archive, const char* id,
                            int* rejected);
BREL_API int BRELIdentify(ApiHandle* archive, ApiHandle* biometric, char* id, int* rejected);
BREL_API int BRELLiveIdentify(ApiHandle* device, int mode, ApiHandle* archive, char* id,
                              int* rejected);

/* Enrolment. */
BREL_API int BRELEnrollment(ApiHandle* device, int mode, ApiHandle* archive, ApiUserRecord* user,
                            BRELUserCallback callback);
BREL_API int BRELOffLineEnrollment(ApiHandle* archive, ApiUserRecord* user,
                                   BRELUserCallback callback);
BREL_API int BRELUpdateEnrollment(ApiHandle* device, int mode, ApiHandle* archive,
                                  ApiUserRecord* user, BRELUserCallback callback);

/* Images. The pixels and DIB bits stay owned by the raw-data handle. */
BREL_API int BRELGetPixel(ApiHandle* raw_data, int* width, int* height, unsigned char** pixels);
BREL_API int BRELGetDIB(ApiHandle* raw_data, ApiHandle* biometric, int mode, int* width,
                        int* height, unsigned char** dib);
BREL_API int BRELRawData2BMP(const char* path, ApiHandle* raw_data);
BREL_API int BRELBMP2RawData(const char* path, ApiHandle* raw_data);
BREL_API int BRELGetImageDataHandle(ApiHandle* image);

/* Archive and users. */
BREL_API int BRELAcquireArchive(const char* path, int mode, ApiHandle* archive);
BREL_API int BRELReleaseArchive(ApiHandle* archive);
BREL_API int BRELEnumUsers(ApiHandle* archive, ApiUserRecord* user, int* iterator);
BREL_API int BRELDeleteUser(ApiHandle* archive, const char* id);
BREL_API int BRELGetUserData(ApiHandle* archive, const char* id, ApiUserRecord* user);
BREL_API int BRELChangeUserData(ApiHandle* archive, const ApiUserRecord* user);
BREL_API int BRELGetBioData(ApiHandle* archive, const char* id, ApiHandle* biometric,
                            ReferenceBlock* reference);

/* Utilities. `handle` is an ApiHandle, or a ReferenceBlock for "Reference".
 * `text` holds BREL_ERROR_TEXT_SIZE bytes. */
BREL_API int BRELFree(void* handle);
BREL_API int BRELGetErrorText(int code, char* text);

#ifdef __cplusplus
}  /* extern "C" */

static_assert(sizeof(ApiHandle) == 16, "ApiHandle is 16 bytes in the caller's memory");
static_assert(sizeof(ReferenceBlock) == 24, "ReferenceBlock: tag, size, 8-byte data pointer");
static_assert(sizeof(ApiUserRecord) == 787, "ApiUserRecord is 787 bytes");
#endif

#endif  /* KZV_BREL_INCLUDE_BREL_H_ */
