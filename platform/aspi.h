// The SCSI layer standing in for ASPI: host adapter 0 with one CD-ROM
// target per mapped drive letter (targets 0-7 in letter order). Requests run
// synchronously: each has completed, with its status and sense bytes, when
// the call returns.
#pragma once

#include <cstdint>

constexpr uint8_t ASPI_SS_COMP = 0x01;
constexpr uint8_t ASPI_SS_ERR = 0x04;
constexpr uint8_t ASPI_SS_NO_DEVICE = 0x82;
constexpr uint8_t SCSI_GOOD = 0x00;
constexpr uint8_t SCSI_CHECK_CONDITION = 0x02;
constexpr int ASPI_SENSE_LENGTH = 14;
constexpr int ASPI_TARGETS = 8;

// READ SUB-CHANNEL audio status.
constexpr uint8_t SCSI_AUDIO_PLAYING = 0x11;
constexpr uint8_t SCSI_AUDIO_PAUSED = 0x12;
constexpr uint8_t SCSI_AUDIO_COMPLETED = 0x13;
constexpr uint8_t SCSI_AUDIO_NONE = 0x15;

struct AspiRequest {
  uint8_t adapter = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  uint8_t flags = 0;
  uint8_t* buffer = nullptr;
  uint32_t buffer_length = 0;
  uint8_t cdb[16] = {};
  uint8_t cdb_length = 0;
  // Filled by the call.
  uint8_t status = 0;
  uint8_t target_status = 0;
  uint8_t sense[ASPI_SENSE_LENGTH] = {};
};

// Status 1 in the high byte, the adapter count in the low byte.
uint32_t aspi_support_info();
uint8_t aspi_send_command(AspiRequest* request);
// Requests sent so far (tests count drive reads through it).
uint32_t aspi_request_count();
