// The host mixer lines.
//
// Only OS classes below 5 scan the mixers; on this platform (class 6) every
// list stays empty and the CD volume goes to the program's own CD-audio
// output instead.
#include "sound/mixer.h"

#include <algorithm>
#include <vector>

#include "machine/program_port.h"
#include "machine/settings.h"
#include "platform/mixer_lines.h"

// Each volume is set as a share of the value a scan found on the host, not of the current one, so
// repeated changes do not build on each other. mixer_init scans where the OS class allows it and
// then applies the settings; mixer_restore writes the found values back. The CD volume is also
// kept as a left and right pair for the program's own output, which works with empty lists too.
MixerCdVolumeSeam mixer_cd_volume_seam;

namespace {

constexpr int32_t OS_CLASS_SCANNED_BELOW = 5;
constexpr int32_t FULL_PER_CENT = 100;
constexpr double PER_CENT = 0.01;
constexpr uint32_t VALUE_MAX = 0xFFFF;

// found holds one value per channel as read at the scan; it is the base for every later share and
// is not changed afterwards.
struct Control {
  int device;
  uint32_t id;
  uint32_t channels;
  std::vector<uint32_t> found;
};

struct Mixer {
  std::vector<Control> cd, wave;
  uint32_t cd_channels = 2;
  // The mono setting the scan was made with; a different setting now means the controls must be
  // scanned again.
  bool mono_at_scan = false;
  bool cd_changed = false, wave_changed = false;
  int32_t cd_left = FULL_PER_CENT, cd_right = FULL_PER_CENT;
};
Mixer mixer;

void add_controls(std::vector<Control>* list, int device, const MixerHostLine& line, uint32_t channels) {
  for (const MixerHostControl& c : line.controls) {
    // The limit holds for the whole list, over all devices.
    if (list->size() >= MIXER_MAX_CONTROLS) return;
    if (c.type != MIXER_CONTROL_VOLUME) continue;
    std::vector<uint32_t> found;
    // A control whose values cannot be read is left out, as there would be nothing to scale or put
    // back.
    if (mixer_host_get(device, c.id, channels, &found)) list->push_back({device, c.id, channels, found});
  }
}

void put_back(const std::vector<Control>& list) {
  for (const Control& c : list) mixer_host_set(c.device, c.id, c.found);
}

}  // namespace

// Whatever the host holds now becomes the new base, so volumes changed earlier must be put back by
// mixer_restore first. cd_channels has to be set before the scan, which selects CD lines by it.
void mixer_init() {
  mixer.mono_at_scan = settings.MonoralVolumeControl != 0;
  mixer.cd.clear();
  mixer.wave.clear();
  mixer.cd_changed = mixer.wave_changed = false;
  // The program's own CD output starts at full volume again, as at start-up.
  mixer.cd_left = mixer.cd_right = FULL_PER_CENT;
  mixer.cd_channels = mixer.mono_at_scan ? 1 : 2;
  if (app_os_class < OS_CLASS_SCANNED_BELOW) mixer_scan();
  mixer_apply_volumes();
}

void mixer_scan() {
  for (int device = 0; device < mixer_host_count(); ++device) {
    std::vector<std::vector<MixerHostLine>> destinations;
    if (!mixer_host_lines(device, &destinations)) continue;
    for (const auto& sources : destinations) {
      for (const MixerHostLine& line : sources) {
        // Only source lines count. A CD line with fewer channels than wanted is passed over, so a
        // mono line is not used in stereo mode; wave lines are always handled as one channel.
        if (!line.is_source) continue;
        if (line.component == MIXER_SOURCE_COMPACT_DISC && line.channels >= mixer.cd_channels)
          add_controls(&mixer.cd, device, line, mixer.cd_channels);
        else if (line.component == MIXER_SOURCE_WAVE_OUT && line.channels >= 1)
          add_controls(&mixer.wave, device, line, 1);
      }
    }
  }
}

void mixer_apply_volumes() {
  if ((settings.MonoralVolumeControl != 0) != mixer.mono_at_scan) {
    // Restoring first lets the new scan find the original values. mixer_init calls back here, but
    // has by then stored the new mono setting, so this branch is not taken twice.
    mixer_restore();
    mixer_init();
    return;
  }
  // With control switched off, a line goes back to 100 per cent only if it was changed before;
  // otherwise the host's level is left alone.
  if (settings.CDDAVolCtrl)
    mixer_set_cd_volume(settings.CDDAVolValue, settings.CDDAVolValue);
  else if (mixer.cd_changed)
    mixer_set_cd_volume(FULL_PER_CENT, FULL_PER_CENT);
  if (settings.WaveVolCtrl)
    mixer_set_wave_volume(settings.WaveVolValue, settings.WaveVolValue);
  else if (mixer.wave_changed)
    mixer_set_wave_volume(FULL_PER_CENT, FULL_PER_CENT);
}

// Per cents below 0 are silence, not full volume; above 200 they are 200.
int mixer_set_cd_volume(int32_t left, int32_t right) {
  // The seam gets the values as passed in, before limiting and swapping.
  if (mixer_cd_volume_seam) mixer_cd_volume_seam(left, right);
  left = settings_volume(left);
  right = settings_volume(right);
  if (settings.ReverseVolumeControl) std::swap(left, right);
  mixer.cd_left = left;
  mixer.cd_right = right;
  for (const Control& c : mixer.cd) {
    std::vector<uint32_t> values;
    // A mono control takes the mean of both sides: 100 and 50 give 75 per cent, which makes 0x6000
    // of a found 0x8000.
    if (c.channels == 1)
      values = {mixer_share_of((left + right) / 2.0, c.found[0])};
    else
      values = {mixer_share_of(left, c.found[0]), mixer_share_of(right, c.found[1])};
    mixer_host_set(c.device, c.id, values);
  }
  mixer.cd_changed = true;
  return static_cast<int>(mixer.cd.size());
}

void mixer_set_wave_volume(int32_t left, int32_t right) {
  left = settings_volume(left);
  right = settings_volume(right);
  for (const Control& c : mixer.wave)
    mixer_host_set(c.device, c.id, {mixer_share_of((left + right) / 2.0, c.found[0])});
  mixer.wave_changed = true;
}

// Clamped before it becomes an integer: a share beyond the range is 0xFFFF.
uint32_t mixer_share_of(double per_cent, uint32_t found) {
  // 200 per cent of 0x8000 would be 65536 and is held at 65535; fractions are cut off, so 50 per
  // cent of 5 is 2.
  return static_cast<uint32_t>(std::clamp(per_cent * PER_CENT * found, 0.0, static_cast<double>(VALUE_MAX)));
}

// Lines that were never set are not written, so a level changed elsewhere in the meantime stays.
void mixer_restore() {
  if (mixer.cd_changed) put_back(mixer.cd);
  if (mixer.wave_changed) put_back(mixer.wave);
}

void mixer_cd_output_volume(int32_t* left, int32_t* right) {
  *left = mixer.cd_left;
  *right = mixer.cd_right;
}

int mixer_cd_control_count() { return static_cast<int>(mixer.cd.size()); }
int mixer_wave_control_count() { return static_cast<int>(mixer.wave.size()); }
