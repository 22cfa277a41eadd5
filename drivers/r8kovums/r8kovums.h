/* R8KOVUMS: driver of the optical fingerprint board on a serial line.
 * Plain C functions; every exchange with the board runs to its end inside
 * the call. One board per process, one caller thread at a time. */
#ifndef KZV_DRIVERS_R8KOVUMS_R8KOVUMS_H_
#define KZV_DRIVERS_R8KOVUMS_R8KOVUMS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A caller buffer: data pointer and its length in bytes. */
typedef struct QemWinBlob {
  unsigned char* data;
  uint32_t length;
} QemWinBlob;

/* QEM_WIN_Initialization results. */
#define QEM_WIN_INIT_OK 3
#define QEM_WIN_INIT_NO_MEMORY 5
#define QEM_WIN_INIT_NO_BOARD 6
#define QEM_WIN_INIT_NO_PORT 7

#define QEM_WIN_TEMPLATE_RECORD_SIZE 1206
#define QEM_WIN_VERIFY_RESULT_SIZE 8
#define QEM_WIN_BINARY_IMAGE_SIZE 18432
#define QEM_WIN_GRAY_ROW_BYTES 384
/* The largest gray image the driver returns (48 rows): the size `out` of
 * QEM_WIN_GetGrayImage must have. */
#define QEM_WIN_GRAY_IMAGE_MAX_SIZE 18432

int32_t QEM_WIN_Initialization(void);
int16_t QEM_WIN_Exit(void);
int16_t QEM_WIN_ResetBoard(void);
/* `text` must hold max + 1 bytes. */
int16_t QEM_WIN_GetBoardVersion(char* text, int16_t max);
int16_t QEM_WIN_BoardVerNum(int16_t* out);
int16_t QEM_WIN_DLLVerNum(int16_t* out);
int16_t QEM_WIN_ApplicationVerNum(int16_t value);
int16_t QEM_WIN_GetIllumination(int16_t* out /* [5] */);
int16_t QEM_WIN_SetGrabTriggerLevel(int16_t level);
int16_t QEM_WIN_SetImgQualityCheck(int16_t value);
int16_t QEM_WIN_SetPlatenCheck(int16_t value);
/* Six words: placement time-out (s), verification threshold, false-finger
 * threshold, high-security threshold, enrolment scans, verification rejects. */
int16_t QEM_WIN_SetSysParam(int16_t* record /* [6] */);
int16_t QEM_WIN_GetBinaryImage(unsigned char* out /* [18432] */);
/* `out` must hold QEM_WIN_GRAY_IMAGE_MAX_SIZE bytes; a reply longer than
 * that is refused. */
int16_t QEM_WIN_GetGrayImage(unsigned char* out /* [18432] */, int16_t a, int16_t b, int16_t* rows);
int16_t QEM_WIN_EnrollStart(void);
int16_t QEM_WIN_EnrollPlcFngr(void);
int16_t QEM_WIN_EnrollRmvFngr(void);
/* `record`: 1206 bytes; status word, quality word, 1202 template bytes. */
int16_t QEM_WIN_EnrollComplete(unsigned char* record);
int16_t QEM_WIN_VerifyStart(const QemWinBlob* a, const QemWinBlob* b, uint8_t flag);
int16_t QEM_WIN_VerifyPlcFngr(void);
int16_t QEM_WIN_VerifyRmvFngr(void);
/* `result`: 8 bytes (outcome, score, third word, two bytes); `source`: the
 * request record, of which byte 80 is sent. */
int16_t QEM_WIN_VerifyComplete(unsigned char* result, QemWinBlob* out, const unsigned char* source);

#ifdef __cplusplus
}
#endif

#endif  // KZV_DRIVERS_R8KOVUMS_R8KOVUMS_H_
