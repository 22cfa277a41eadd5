// Persons and references in the module's archive.
#include "tobrak/brel/src/export_frame.h"
#include "tobrak/brel/src/handles.h"
#include "tobrak/fpmi/src/module_commands.h"

using namespace tobrak;

namespace {

// Accepts ids 1 to 65000 inclusive, so direct access refuses 0.
bool PersonIdInRange(uint32_t id) { return id >= 1 && id <= 65000; }

// The person data as the module takes it: padded to an even length.
DataBlock Padded(const uint8_t* data, size_t length) {
  // A 5-byte record becomes 6 bytes with a trailing zero; even lengths are unchanged.
  DataBlock out(data, length);
  if (length % 2 != 0) out.AppendByte(0);
  return out;
}

// Runs a GetPerson request and hands its answer to `fill`.
template <typename Fill>
uint32_t GetPerson(const TobrakConfig& device, uint16_t id, uint16_t ref, uint16_t mode, Fill fill) {
  // fill runs only after the command succeeds, and its result becomes the call's result.
  return WithPort(device, [&](SerialComm& comm) -> uint32_t {
    GetPersonCommand get(kOpGetPerson, device.Timeout(kOpGetPerson), device.connection_id, id, ref, mode);
    const uint32_t rc = RunDataCommand(get, comm);
    return rc != 0 ? rc : fill(get);
  });
}

// Fills a local person-data block first and writes *pd only once the reference is filled too. If
// the reference fails, the new person data is freed and the caller's block stays untouched.
uint32_t FillReferencePair(const GetPersonCommand& get, BRELPersonDataMemBlock* pd, BRELReferenceMemBlock* ref) {
  BRELPersonDataMemBlock data{};
  uint32_t rc = FillPersonData(&data, get.personData());
  if (rc != 0) return rc;
  rc = FirstReference(get.references().data(), get.references().size(), ref);
  if (rc != 0) {
    LibraryFree(data.data);
    return rc;
  }
  *pd = data;
  return 0;
}

}  // namespace

extern "C" {

BRELResult BRELGetPerson(BRELArchiveHandle* archive, uint16_t person_id, BRELPersonMemBlock* person) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (!PersonIdInRange(person_id)) return kPersonIdRange;
    if (person == nullptr) return kBadPersonBlock;
    if (CheckHandle(person) == 0) return kHandleStillValid;
    // Requests the person with all references in direct mode. The output block must be one
    // CheckHandle does not accept.
    return GetPerson(*device, person_id, kRefAll, kModeDirect,
                     [&](const GetPersonCommand& get) { return FillPerson(person, get.personData(), get.references()); });
  });
}

BRELResult BRELGetPersonData(BRELArchiveHandle* archive, uint16_t person_id, BRELPersonDataMemBlock* person_data) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (!PersonIdInRange(person_id)) return kPersonIdRange;
    if (person_data == nullptr) return kBadPersonData;
    if (CheckHandle(person_data) == 0) return kHandleStillValid;
    // Only the person data is requested.
    return GetPerson(*device, person_id, kRefPersonDataOnly, kModeDirect,
                     [&](const GetPersonCommand& get) { return FillPersonData(person_data, get.personData()); });
  });
}

BRELResult BRELGetReferenceFromPerson(BRELArchiveHandle* archive, uint16_t person_id, int32_t reference_id,
                                      BRELPersonDataMemBlock* person_data, BRELReferenceMemBlock* reference) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (!PersonIdInRange(person_id)) return kPersonIdRange;
    if (reference_id < 0 || reference_id > 9) return kReferenceIdRange;
    if (person_data == nullptr) return kBadPersonData;
    if (CheckHandle(person_data) == 0) return kHandleStillValid;
    if (reference == nullptr) return kBadReferenceBlock;
    if (CheckHandle(reference) == 0) return kHandleStillValid;
    // The reference id becomes the reference selector of the request, so only that reference comes
    // back.
    return GetPerson(*device, person_id, static_cast<uint16_t>(reference_id), kModeDirect,
                     [&](const GetPersonCommand& get) { return FillReferencePair(get, person_data, reference); });
  });
}

BRELResult BRELEnumPerson(BRELArchiveHandle* archive, BRELPersonIterator* iterator, BRELPersonMemBlock* person) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (iterator == nullptr) return kBadPersonIterator;
    // The iterator may start at 0, unlike direct access, and must stay at or below 64999.
    if (iterator->PersonID > 64999) return kPersonIdRange;
    if (person == nullptr) return kBadPersonBlock;
    if (CheckHandle(person) == 0) return kHandleStillValid;
    return GetPerson(*device, iterator->PersonID, kRefAll, kModeIterate, [&](const GetPersonCommand& get) {
      const uint32_t rc = FillPerson(person, get.personData(), get.references());
      // On success, the iterator takes the first word of the returned person data, so the next
      // call continues from the person just read.
      if (rc == 0) get.personData().FirstWord(&iterator->PersonID);
      return rc;
    });
  });
}

BRELResult BRELEnumPersonData(BRELArchiveHandle* archive, BRELPersonIterator* iterator,
                              BRELPersonDataMemBlock* person_data) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (iterator == nullptr) return kBadPersonIterator;
    if (iterator->PersonID > 64999) return kPersonIdRange;
    if (person_data == nullptr) return kBadPersonData;
    if (CheckHandle(person_data) == 0) return kHandleStillValid;
    return GetPerson(*device, iterator->PersonID, kRefPersonDataOnly, kModeIterate, [&](const GetPersonCommand& get) {
      const uint32_t rc = FillPersonData(person_data, get.personData());
      if (rc == 0) get.personData().FirstWord(&iterator->PersonID);
      return rc;
    });
  });
}

BRELResult BRELEnumReferenceFromPerson(BRELArchiveHandle* archive, BRELReferenceIterator* iterator,
                                       BRELPersonDataMemBlock* person_data, BRELReferenceMemBlock* reference) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (iterator == nullptr) return kBadReferenceIterator;
    if (iterator->PersonID > 64999) return kPersonIdRange;
    // ReferenceID runs from -1 to 9. A value of -1 starts the walk, so the first reference probed
    // is 0.
    if (iterator->ReferenceID < -1 || iterator->ReferenceID > 9) return kReferenceIdRange;
    if (person_data == nullptr) return kBadPersonData;
    if (CheckHandle(person_data) == 0) return kHandleStillValid;
    if (reference == nullptr) return kBadReferenceBlock;
    if (CheckHandle(reference) == 0) return kHandleStillValid;
    // At 9 there is nothing left to probe, so kLastReference is returned without contacting the
    // module.
    if (iterator->ReferenceID == 9) return kLastReference;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      // Example: from ReferenceID 2, with references 3 and 4 not stored and 5 stored, the loop
      // probes 3, 4 and 5 and returns with ReferenceID 5.
      for (int32_t next = iterator->ReferenceID + 1; next < 10; ++next) {
        GetPersonCommand get(kOpGetPerson, device->Timeout(kOpGetPerson), device->connection_id, iterator->PersonID,
                             static_cast<uint16_t>(next), kModeDirect);
        const uint32_t rc = RunDataCommand(get, comm);
        // Only a reference the module does not hold is stepped over.
        if (rc == kReferenceNotStored) {
          iterator->ReferenceID = next;
          continue;
        }
        // Any other error ends the walk with the iterator on the last index skipped.
        if (rc != 0) return rc;
        const uint32_t filled = FillReferencePair(get, person_data, reference);
        // A fill failure leaves the iterator short of this reference, so a later call probes it
        // again.
        if (filled == 0) {
          iterator->ReferenceID = next;
          ExportTrace("BRELEnumReferenceFromPerson", "iter->refid =" + std::to_string(next));
        }
        return filled;
      }
      // Every remaining reference was missing and the iterator now stands at 9, so the next call
      // returns kLastReference at once.
      return kLastReference;
    });
  });
}

BRELResult BRELAppendPerson(BRELArchiveHandle* archive, BRELPersonMemBlock* person) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    // Here the person block is input and must be one CheckHandle accepts, with at least 2 bytes of
    // person data and biometric data present.
    if (person == nullptr || CheckHandle(person) != 0) return kBadPersonBlock;
    if (person->personData.data == nullptr || person->personData.length < 2) return kBadPersonData;
    if (person->biometric.data == nullptr) return kBadBiometric;
    const DataBlock data = Padded(person->personData.data, person->personData.length);
    DataBlock bio;
    if (uint32_t rc = SerializeBiometric(&person->biometric, &bio); rc != 0) return rc;
    // Both parts are limited to 0xFFFF bytes, measured after padding and serialisation.
    if (data.size() > 0xFFFF || bio.size() > 0xFFFF) return kBadSerializeLength;
    return WithPort(*device, [&](SerialComm& comm) {
      AddPersonCommand add(kOpAddPerson, device->Timeout(kOpAddPerson), device->connection_id, data, bio);
      return add.run(comm);
    });
  });
}

BRELResult BRELChangePersonData(BRELArchiveHandle* archive, BRELPersonDataMemBlock* person_data) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    // Person data follows the same rules as in appending: a block CheckHandle accepts, at least 2
    // bytes, padded to an even length.
    if (person_data == nullptr || CheckHandle(person_data) != 0 || person_data->length < 2) return kBadPersonData;
    const DataBlock data = Padded(person_data->data, person_data->length);
    return WithPort(*device, [&](SerialComm& comm) {
      ChangePersonDataCommand change(kOpChangePersonData, device->Timeout(kOpChangePersonData), device->connection_id,
                                     data);
      return change.run(comm);
    });
  });
}

namespace {

// Resolves the handle itself, so BRELDeleteArchive, which runs no checks of its own, still gets
// kBadArchiveHandle.
uint32_t Delete(BRELArchiveHandle* archive, uint16_t id, uint16_t ref) {
  auto device = Device(archive);
  if (!device) return kBadArchiveHandle;
  return WithPort(*device, [&](SerialComm& comm) {
    DeletePersonCommand del(kOpDeletePerson, device->Timeout(kOpDeletePerson), device->connection_id, id, ref,
                            kModeDirect);
    return del.run(comm);
  });
}

}  // namespace

BRELResult BRELDeletePerson(BRELArchiveHandle* archive, uint16_t person_id) {
  return Guarded([&]() -> uint32_t {
    if (!Device(archive)) return kBadArchiveHandle;
    if (!PersonIdInRange(person_id)) return kPersonIdRange;
    return Delete(archive, person_id, kRefAll);
  });
}

BRELResult BRELDeleteReferenceFromPerson(BRELArchiveHandle* archive, uint16_t person_id, int32_t reference_id) {
  return Guarded([&]() -> uint32_t {
    if (!Device(archive)) return kBadArchiveHandle;
    if (!PersonIdInRange(person_id)) return kPersonIdRange;
    // Reference ids run from 0 to 9.
    if (reference_id < 0 || reference_id > 9) return kReferenceIdRange;
    return Delete(archive, person_id, static_cast<uint16_t>(reference_id));
  });
}

BRELResult BRELDeleteArchive(BRELArchiveHandle* archive) {
  // No range checks apply; the delete is sent with kEveryPerson and kRefAll.
  return Guarded([&] { return Delete(archive, kEveryPerson, kRefAll); });
}

BRELResult BRELGetPersonID(BRELArchiveHandle* archive, uint16_t request, uint16_t* person_id) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(archive);
    if (!device) return kBadArchiveHandle;
    if (person_id == nullptr) return kBadPersonIdPointer;
    // The request must be below 65000.
    if (request >= 65000) return kPersonIdRange;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      GetPersonIDCommand get(kOpGetPersonID, device->Timeout(kOpGetPersonID), device->connection_id, request);
      const uint32_t rc = RunDataCommand(get, comm);
      if (rc == 0) *person_id = get.personId();
      return rc;
    });
  });
}

}  // extern "C"
