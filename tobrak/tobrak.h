/* tobrak: the fingerprint module on a serial line. Flat C interface; every
 * function returns 0 or one of the result codes below (BRELGetErrorText
 * gives their English texts). Handles and memory blocks live in the
 * caller's memory. A device or archive handle holds the tag "Device" or
 * "Archive" and a 32-bit id of the library's device object; a block that
 * the library filled is given back with BRELFree, a block the caller built
 * carries a "-USERDEF" tag and is never freed by the library. */
#ifndef KZV_TOBRAK_TOBRAK_H_
#define KZV_TOBRAK_TOBRAK_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOBRAK_API __attribute__((visibility("default")))

typedef int32_t BRELResult;

#define BREL_OK 0
#define BREL_TAG_SIZE 12
/* Callers' text buffers for BRELGetErrorText hold at least this much. */
#define BREL_ERROR_TEXT_SIZE 168
#define BREL_PASSWORD_SIZE 16

/* Result codes a caller commonly tests (all of them: BRELGetErrorText). */
#define BREL_CANCEL ((BRELResult)0xC0901000)
#define BREL_BUSY ((BRELResult)0xC0902000)
#define BREL_FATAL ((BRELResult)0xC090FFFF)
#define BREL_LAST_REFERENCE ((BRELResult)0xC0704000)
#define BREL_SERIAL_MISMATCH ((BRELResult)0xC0609103)
#define BREL_CONFIG_MISSING ((BRELResult)0xC0209211)
#define BREL_CONFIG_EXISTS ((BRELResult)0xC0209212)
#define BREL_RECEIVE_TIMEOUT ((BRELResult)0xC0301002)
#define BREL_TRANSMISSION_ERROR ((BRELResult)0xC0301001)
#define BREL_NO_ARCHIVE ((BRELResult)0xC4010003)
#define BREL_PERSON_NOT_STORED ((BRELResult)0xC4010006)
#define BREL_REFERENCE_NOT_STORED ((BRELResult)0xC4010008)

/* Device and archive handle (same layout). */
typedef struct BRELDeviceHandle {
  char tag[BREL_TAG_SIZE]; /* "Device", "Archive", "Invalid" once released */
  uint32_t device;         /* id of the library's device object */
} BRELDeviceHandle;
typedef BRELDeviceHandle BRELArchiveHandle;

/* Memory blocks. Library tags: "PersonData", "Reference", "Biometric",
 * "Person"; caller tags: "PD-USERDEF", "RF-USERDEF", "BM-USERDEF",
 * "PN-USERDEF". */
typedef struct BRELMemBlock {
  char tag[BREL_TAG_SIZE];
  uint16_t length;
  void* data;
} BRELMemBlock;

typedef struct BRELPersonDataMemBlock {
  char tag[BREL_TAG_SIZE];
  uint16_t length; /* bytes; the first 16-bit word of data is the person ID */
  uint8_t* data;
} BRELPersonDataMemBlock;

typedef struct BRELReferenceMemBlock {
  char tag[BREL_TAG_SIZE];
  uint16_t length; /* bytes; the first 16-bit word of data is the reference ID */
  uint8_t* data;
} BRELReferenceMemBlock;

typedef struct BRELBiometricMemBlock {
  char tag[BREL_TAG_SIZE];
  uint16_t length; /* number of references */
  BRELReferenceMemBlock* data;
} BRELBiometricMemBlock;

typedef struct BRELPersonMemBlock {
  char tag[BREL_TAG_SIZE];
  BRELPersonDataMemBlock personData;
  BRELBiometricMemBlock biometric;
} BRELPersonMemBlock;

/* BRELDeserialize block kinds. */
#define BREL_KIND_PERSON 0
#define BREL_KIND_PERSON_DATA 1
#define BREL_KIND_BIOMETRIC 2
#define BREL_KIND_REFERENCE 3

typedef struct BRELPersonIterator {
  uint16_t PersonID;
} BRELPersonIterator;

typedef struct BRELReferenceIterator {
  uint16_t PersonID;
  int32_t ReferenceID; /* -1 at the start */
} BRELReferenceIterator;

/* Configuration sections (BRELConfigData.ConfigFlag, BRELConfigTobrak). */
#define BREL_CFG_ARCHIVE 0x0001
#define BREL_CFG_IDENTIFICATION 0x0002
#define BREL_CFG_SENSOR 0x0004
#define BREL_CFG_RELEASE 0x0008
#define BREL_CFG_UART 0x0010
#define BREL_CFG_SECURITY 0x0020
#define BREL_CFG_POWER 0x0040

typedef struct BRELConfigData { /* 68 bytes */
  uint16_t ConfigFlag;
  uint16_t PersonDataSize;
  uint16_t CountEncodedFP;
  int32_t IdentMode;
  int32_t MatchMode;
  int32_t CaptureMode;
  int32_t DynamicMode;
  uint16_t Line1Delay;
  uint16_t Line1Duration;
  uint16_t Line2Delay;
  uint16_t Line2Duration;
  uint32_t Baudrate1;
  uint32_t Baudrate2;
  int32_t ModuleOperationMode;
  uint8_t Password[BREL_PASSWORD_SIZE];
  int32_t ActiveToIdle;
  int32_t IdleToOff;
} BRELConfigData;

typedef struct BRELStateResponse { /* 20 bytes, as the module sends it */
  uint32_t FirmwareVersion;
  uint32_t ModuleState;
  uint32_t PersonCount;
  uint8_t SerialNumber[8];
} BRELStateResponse;

typedef struct BRELFlashResponse { /* 12 bytes */
  uint32_t Value1;
  uint32_t Value2;
  uint16_t Value3;
  uint16_t Value4;
} BRELFlashResponse;

typedef struct BRELTestResult { /* 24 bytes */
  uint16_t TestFlag; /* bits of 0x0077 */
  uint32_t Result[5];
} BRELTestResult;

/* Called for each finger placement with 1 (place) or 2 (place again);
 * returns 0 to go on, anything else to cancel. */
typedef int32_t (*BRELCallBackEnroll)(uint32_t* request);

TOBRAK_API BRELResult BRELAcquireArchive(const char* path, const char* module, const char* port,
                                         BRELArchiveHandle* handle);
TOBRAK_API BRELResult BRELAcquireDevice(const char* path, const char* module, const char* port,
                                        BRELDeviceHandle* handle);
TOBRAK_API BRELResult BRELAppendPerson(BRELArchiveHandle* archive, BRELPersonMemBlock* person);
TOBRAK_API BRELResult BRELChangeTobrakOperationMode(BRELDeviceHandle* device, const uint8_t* password,
                                                    uint32_t mode);
TOBRAK_API BRELResult BRELChangeTobrakPassword(BRELDeviceHandle* device, const uint8_t* old_password,
                                               const uint8_t* new_password);
TOBRAK_API BRELResult BRELChangePersonData(BRELArchiveHandle* archive, BRELPersonDataMemBlock* person_data);
TOBRAK_API BRELResult BRELConfigTobrak(BRELDeviceHandle* device, uint16_t flags);
TOBRAK_API BRELResult BRELCreateDeviceConfiguration(const char* path, const char* module, const char* port);
TOBRAK_API BRELResult BRELDeleteArchive(BRELArchiveHandle* archive);
TOBRAK_API BRELResult BRELDeleteDeviceConfiguration(const char* path, const char* module);
TOBRAK_API BRELResult BRELDeletePerson(BRELArchiveHandle* archive, uint16_t person_id);
TOBRAK_API BRELResult BRELDeleteReferenceFromPerson(BRELArchiveHandle* archive, uint16_t person_id,
                                                    int32_t reference_id);
TOBRAK_API BRELResult BRELDeserialize(const uint8_t* buffer, uint32_t length, void* block, uint32_t kind);
TOBRAK_API BRELResult BRELEnrollment(BRELDeviceHandle* device, BRELArchiveHandle* archive, uint32_t capture_mode,
                                     BRELPersonDataMemBlock* person_data, int32_t reference_id,
                                     BRELCallBackEnroll callback);
TOBRAK_API BRELResult BRELEnumPerson(BRELArchiveHandle* archive, BRELPersonIterator* iterator,
                                     BRELPersonMemBlock* person);
TOBRAK_API BRELResult BRELEnumPersonData(BRELArchiveHandle* archive, BRELPersonIterator* iterator,
                                         BRELPersonDataMemBlock* person_data);
TOBRAK_API BRELResult BRELEnumReferenceFromPerson(BRELArchiveHandle* archive, BRELReferenceIterator* iterator,
                                                  BRELPersonDataMemBlock* person_data,
                                                  BRELReferenceMemBlock* reference);
TOBRAK_API BRELResult BRELExtractBioData(BRELDeviceHandle* device, uint32_t capture_mode,
                                         BRELReferenceMemBlock* reference);
TOBRAK_API BRELResult BRELFree(void* block);
TOBRAK_API BRELResult BRELFreeSerialized(uint8_t** buffer);
TOBRAK_API BRELResult BRELGetErrorText(BRELResult code, char* text);
TOBRAK_API BRELResult BRELGetPerson(BRELArchiveHandle* archive, uint16_t person_id, BRELPersonMemBlock* person);
TOBRAK_API BRELResult BRELGetPersonData(BRELArchiveHandle* archive, uint16_t person_id,
                                        BRELPersonDataMemBlock* person_data);
TOBRAK_API BRELResult BRELGetPersonID(BRELArchiveHandle* archive, uint16_t request, uint16_t* person_id);
TOBRAK_API BRELResult BRELGetReferenceFromPerson(BRELArchiveHandle* archive, uint16_t person_id,
                                                 int32_t reference_id, BRELPersonDataMemBlock* person_data,
                                                 BRELReferenceMemBlock* reference);
TOBRAK_API BRELResult BRELLiveIdentifyPerson(BRELDeviceHandle* device, uint32_t capture_mode,
                                             BRELArchiveHandle* archive, uint16_t* person_id,
                                             uint32_t* reference_id, uint32_t* no_match);
TOBRAK_API BRELResult BRELLoadFirmware(BRELDeviceHandle* device, const char* file_name, uint32_t code_type);
TOBRAK_API BRELResult BRELReadConfigTobrak(BRELDeviceHandle* device, BRELConfigData* config);
TOBRAK_API BRELResult BRELReleaseArchive(BRELArchiveHandle* archive);
TOBRAK_API BRELResult BRELReleaseDevice(BRELDeviceHandle* device);
TOBRAK_API BRELResult BRELSelfTest(BRELDeviceHandle* device, BRELTestResult* result);
TOBRAK_API BRELResult BRELSerialize(void* block, uint8_t** buffer, uint16_t* length);
TOBRAK_API BRELResult BRELStateTobrak(BRELDeviceHandle* device, BRELStateResponse* state);
TOBRAK_API BRELResult BRELStateTobrakFlash(BRELDeviceHandle* device, BRELFlashResponse* flash);
TOBRAK_API BRELResult BRELUpdateConfigurationFromModule(const char* path, const char* module, const char* port);

#ifdef __cplusplus
}
#endif

#endif /* KZV_TOBRAK_TOBRAK_H_ */
