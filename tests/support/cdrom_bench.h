// The CD-ROM controller over the raw-volume back-end: drive Q holds one of
// the test's images, the audio worker is stepped by hand.
#pragma once

#include <string>

#include "app/app.h"
#include "devices/cdrom.h"
#include "machine/settings.h"
#include "platform/cdrom.h"
#include "platform/host.h"
#include "sound/mixer.h"
#include "support/cd_images.h"
#include "support/cdc_bench.h"

class CdromBench : public CdcBench {
 protected:
  void SetUp() override {
    CdcBench::SetUp();
    cd_images::write_all(dir_);
    host_set_program_folder(dir_.with_slash());
    app_folder = dir_.with_slash();
    host_use_virtual_clock(0);
    cdrom_worker_threaded = false;
    cdrom_worker_eager = false;
    mixer_set_cd_volume(100, 100);
  }
  void TearDown() override {
    cdrom_shutdown();
    cdrom_worker_eager = false;
    cd_drive_forget_all();
    host_use_real_clock();
    host_set_program_folder(std::string());
    CdcBench::TearDown();
  }
  // The drive Q holds the image; the raw-volume back-end reads it.
  void start(const std::string& image, int32_t cache_mb = 1) {
    cdrom_shutdown();
    write_file(dir_.file("host.ini"), "[CD-ROM drives]\nQ = " + image + "\n");
    cd_drive_forget_all();
    settings.EnableCDROMemulation = kind_;
    settings.IOCTRLdrive = 16;
    settings.AdapterID = 0;
    settings.ScsiID = 0;
    settings.SectorSize = 2048;
    settings.CacheSize = cache_mb;
    settings.SubstituteIPLwhenFailed = 0;
    restart();
    cdrom_init();
    cdrom_worker_turn();
  }
  // Lets the drive's own pace pass: the worker's turn, the media poll.
  static void settle() {
    host_advance_clock(600);
    cdrom_worker_turn();
    cdrom_poll_media();
  }
  static uint32_t reads() { return cd_drive_disc(16)->reads(); }
  static int read(int lba) {
    int a = lba + 150;
    uint8_t bcd_msf[3] = {cd_images::bcd(a / 4500), cd_images::bcd(a / 75 % 60), cd_images::bcd(a % 75)};
    return cdrom_read_sector(bcd_msf);
  }
  // Plays from block from to block to through the controller.
  void play(int from, int to) {
    int a = from + 150, b = to + 150;
    send(0x04, {cd_images::bcd(a / 4500), cd_images::bcd(a / 75 % 60), cd_images::bcd(a % 75), cd_images::bcd(b / 4500), cd_images::bcd(b / 75 % 60), cd_images::bcd(b % 75), 0}, 8);
    cdrom_worker_turn();
  }

  TempFolder dir_;
  int32_t kind_ = CD_BACKEND_VOLUME;
};

