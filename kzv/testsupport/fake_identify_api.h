// A finger back end for tests: records in memory, load and save through the
// real finger-record file, every call noted, and failures on demand.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kzv/readers/identify_api.h"

// Each call is noted in `calls` before its failure hook runs, so a call that throws is still
// recorded.
class test_identify_api : public identify_api {
 public:
  using identify_api::identify;

  // Every call as "name(args)", e.g. "enroll(Meier,1,2,30)".
  std::vector<std::string> calls;
  // The fake's store: enroll adds, the deletes remove, load replaces it and save writes it out.
  std::vector<finger_record> records;
  // Thrown by the next enroll / delete / save / identify when set.
  std::function<void()> fail_enroll, fail_delete, fail_save, fail_identify;
  // What identify reports.
  std::string match_person;
  int match_hand = 0, match_finger = 0, match_level = 0;
  bool match_in_range = false;
  int prompt_result = 0;  // what the prompt callback returned last
  bool busy = false;      // what is_busy reports

  // Matches the whole noted text exactly, arguments included.
  bool Called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }

  void open(const std::string& port) override {
    calls.push_back("open(" + port + ")");
    // A port whose number comes out as 0 throws after the call is noted.
    if (identify_port_number(port) == 0) throw identify_file_io("open " + port, -1);
  }
  void close() override { calls.push_back("close()"); }
  bool is_busy() override { return busy; }
  void enroll(const std::string& person, int hand, int finger, identify_prompt_callback callback, void* argument,
              int timeout_s) override {
    calls.push_back("enroll(" + person + "," + std::to_string(hand) + "," + std::to_string(finger) + "," +
                    std::to_string(timeout_s) + ")");
    // The prompt runs before the failure hook, so prompt_result is set even when enroll then
    // throws and adds no record.
    if (callback) prompt_result = callback(argument, 2);
    if (fail_enroll) fail_enroll();
    finger_record r;
    r.person = person;
    r.hand = hand;
    r.finger = finger;
    r.template_data = {1, 2, 3};
    r.scanner_type_key = "vesk";
    records.push_back(r);
  }
  // Not noted in `calls`; appends to `out` without clearing it.
  void get_finger(const std::string& person, int hand, int finger, std::vector<finger_record>& out) override {
    for (const auto& r : records) {
      if (r.person == person && r.hand == hand && r.finger == finger) out.push_back(r);
    }
  }
  void get_fingers(const std::string& person, std::vector<finger_record>& out) override {
    calls.push_back("get_fingers(" + person + ")");
    for (const auto& r : records) {
      if (r.person == person) out.push_back(r);
    }
  }
  void delete_finger(const std::string& person, int hand, int finger) override {
    calls.push_back("delete_finger(" + person + "," + std::to_string(hand) + "," + std::to_string(finger) + ")");
    if (fail_delete) fail_delete();
    // Runs after the hook, so a thrown failure leaves the records unchanged.
    std::erase_if(records,
                  [&](const finger_record& r) { return r.person == person && r.hand == hand && r.finger == finger; });
  }
  void delete_person(const std::string& person) override {
    calls.push_back("delete_person(" + person + ")");
    if (fail_delete) fail_delete();
    std::erase_if(records, [&](const finger_record& r) { return r.person == person; });
  }
  void load(const std::string& path) override {
    calls.push_back("load(" + path + ")");
    // Replaces every record held with the file's contents.
    records = finger_record_file::Load(path);
  }
  void save(const std::string& path) override {
    calls.push_back("save(" + path + ")");
    // The hook runs first, so a failing save leaves the file untouched.
    if (fail_save) fail_save();
    finger_record_file::Save(path, records);
  }
  void identify(std::string& person, int& hand, int& finger, int& level, bool& in_range,
                identify_prompt_callback callback, void* argument, int timeout_s) override {
    calls.push_back("identify(" + std::to_string(timeout_s) + ")");
    if (callback) prompt_result = callback(argument, 2);
    if (fail_identify) fail_identify();
    // The outputs are set only when fail_identify did not throw.
    person = match_person;
    hand = match_hand;
    finger = match_finger;
    level = match_level;
    in_range = match_in_range;
  }
  // Counts records, not distinct people; e.g. two fingers of one person count as 2.
  unsigned person_count() override { return static_cast<unsigned>(records.size()); }
};
