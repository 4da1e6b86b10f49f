// The host's mixer lines: only the headless fake mixers exist here.
#include "platform/mixer_lines.h"

#include <mutex>

#include "platform/gui.h"

namespace {

// Serves the mixer calls from a scripted list in memory, and reports no mixers when the GUI is not
// headless. Tests put mixers in, the host calls read and change that one list, and each successful
// set is also logged in order. One mutex guards both lists, and callers get copies, so nothing
// they hold points into the shared object.
struct Fake {
  std::mutex mutex;
  std::vector<MixerHostMixer> mixers;
  std::vector<MixerHostSet> sets;
};

Fake& fake() {
  // Never deleted, so calls made while the program's static objects are destroyed still find it.
  static Fake* f = new Fake;
  return *f;
}

// The control of that id on an open mixer.
MixerHostControl* find(Fake& f, int device, uint32_t control_id) {
  // The caller holds the mutex and uses the result only while it does, since replacing the mixers
  // frees the controls.
  if (!gui_is_headless() || device < 0 || device >= static_cast<int>(f.mixers.size())) return nullptr;
  MixerHostMixer& m = f.mixers[static_cast<size_t>(device)];
  if (!m.opens) return nullptr;
  for (auto& destination : m.destinations)
    for (auto& line : destination)
      for (auto& control : line.controls)
        if (control.id == control_id) return &control;
  return nullptr;
}

}  // namespace

int mixer_host_count() {
  if (!gui_is_headless()) return 0;
  std::lock_guard<std::mutex> lock(fake().mutex);
  return static_cast<int>(fake().mixers.size());
}

bool mixer_host_lines(int device, std::vector<std::vector<MixerHostLine>>* destinations) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!gui_is_headless() || device < 0 || device >= static_cast<int>(f.mixers.size())) return false;
  const MixerHostMixer& m = f.mixers[static_cast<size_t>(device)];
  if (!m.opens) return false;
  *destinations = m.destinations;
  return true;
}

bool mixer_host_get(int device, uint32_t control_id, uint32_t channels, std::vector<uint32_t>* values) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  MixerHostControl* c = find(f, device, control_id);
  // Asking for fewer channels than the control has gives the first ones; asking for more fails.
  if (!c || !c->readable || c->values.size() < channels) return false;
  values->assign(c->values.begin(), c->values.begin() + channels);
  return true;
}

bool mixer_host_set(int device, uint32_t control_id, const std::vector<uint32_t>& values) {
  Fake& f = fake();
  std::lock_guard<std::mutex> lock(f.mutex);
  MixerHostControl* c = find(f, device, control_id);
  if (!c) return false;
  // Surplus values are ignored and channels without a new value keep theirs: {5} set on {1, 2}
  // leaves {5, 2}.
  for (size_t i = 0; i < values.size() && i < c->values.size(); ++i) c->values[i] = values[i];
  // The log takes the values as passed, surplus ones included.
  f.sets.push_back({device, control_id, values});
  return true;
}

void mixer_headless_set_mixers(const std::vector<MixerHostMixer>& mixers) {
  std::lock_guard<std::mutex> lock(fake().mutex);
  // The log of sets stays; only mixer_headless_reset clears it.
  fake().mixers = mixers;
}

std::vector<MixerHostSet> mixer_headless_sets() {
  std::lock_guard<std::mutex> lock(fake().mutex);
  return fake().sets;
}

void mixer_headless_reset() {
  std::lock_guard<std::mutex> lock(fake().mutex);
  fake().mixers.clear();
  fake().sets.clear();
}
