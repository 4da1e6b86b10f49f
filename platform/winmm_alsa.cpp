// The real MIDI backend: each opened output or input is a sequencer client
// of its own, connected to the chosen port; an input's events come on a
// thread of its own and are turned back into bytes by ALSA's coder.
#include "platform/winmm_alsa.h"

#ifdef RYT_HAVE_ALSA

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

constexpr const char* CLIENT_NAME = "ryt";
constexpr const char* SEQUENCER_DEVICE = "/dev/snd/seq";
constexpr size_t CODER_BYTES = 1024;
constexpr int POLL_MS = 20;
constexpr unsigned OUT_CAPS = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned IN_CAPS = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr uint8_t CONTROL_CHANGE = 0xB0;
constexpr uint8_t ALL_SOUND_OFF = 120;
constexpr uint8_t RESET_CONTROLLERS = 121;
constexpr uint8_t ALL_NOTES_OFF = 123;
constexpr int SYNTH_CHANNELS = 16;
constexpr uint8_t STATUS_FIRST = 0x80;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t REAL_TIME_FIRST = 0xF8;

struct PortAddress {
  int client, port;
  std::string name;
};

snd_seq_t* open_client() {
  if (access(SEQUENCER_DEVICE, R_OK | W_OK) != 0) return nullptr;
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return nullptr;
  snd_seq_set_client_name(seq, CLIENT_NAME);
  return seq;
}

// The ports of other programs with all of caps, in the sequencer's order.
std::vector<PortAddress> list_ports(unsigned caps) {
  std::vector<PortAddress> ports;
  snd_seq_t* seq = open_client();
  if (!seq) return ports;
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    if (id == SND_SEQ_CLIENT_SYSTEM || std::string(snd_seq_client_info_get_name(client)) == CLIENT_NAME) continue;
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      if ((snd_seq_port_info_get_capability(port) & caps) != caps) continue;
      ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_port_info_get_name(port)});
    }
  }
  snd_seq_close(seq);
  return ports;
}

std::vector<std::string> names(const std::vector<PortAddress>& ports) {
  std::vector<std::string> out;
  for (const PortAddress& p : ports) out.push_back(p.name);
  return out;
}

// One end of a connection: a client of our own with one port, connected
// to the chosen port of another program, and the coder between bytes and
// events.
struct Endpoint {
  snd_seq_t* seq = nullptr;
  int port = -1;
  snd_midi_event_t* coder = nullptr;
};

void close_endpoint(Endpoint* e) {
  if (e->coder) snd_midi_event_free(e->coder);
  if (e->seq) snd_seq_close(e->seq);
  *e = Endpoint{};
}

// An output writes to a port that takes subscribed writes; an input reads
// from one that can be read.
bool open_endpoint(Endpoint* e, int index, bool output) {
  std::vector<PortAddress> ports = list_ports(output ? OUT_CAPS : IN_CAPS);
  if (index < 0 || index >= static_cast<int>(ports.size())) return false;
  e->seq = open_client();
  if (e->seq) {
    e->port = snd_seq_create_simple_port(e->seq, CLIENT_NAME, output ? IN_CAPS : OUT_CAPS,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  }
  const PortAddress& to = ports[static_cast<size_t>(index)];
  const bool connected = e->port >= 0 && (output ? snd_seq_connect_to(e->seq, e->port, to.client, to.port)
                                                 : snd_seq_connect_from(e->seq, e->port, to.client, to.port)) >= 0;
  if (connected && snd_midi_event_new(CODER_BYTES, &e->coder) >= 0) return true;
  close_endpoint(e);
  return false;
}

}  // namespace

struct AlsaMidiOut {
  Endpoint e;
  bool sysex_open = false;  // the last send left a system exclusive unfinished
};

struct AlsaMidiIn {
  Endpoint e;
  MidiHostInCallback callback = nullptr;
  std::atomic<bool> started{false};
  std::atomic<bool> ending{false};
  std::thread thread;
};

std::vector<std::string> alsa_midi_outputs() { return names(list_ports(OUT_CAPS)); }
std::vector<std::string> alsa_midi_inputs() { return names(list_ports(IN_CAPS)); }

AlsaMidiOut* alsa_midi_out_open(int index) {
  auto* out = new AlsaMidiOut;
  if (open_endpoint(&out->e, index, true)) return out;
  delete out;
  return nullptr;
}

void alsa_midi_out_close(AlsaMidiOut* out) {
  if (!out) return;
  close_endpoint(&out->e);
  delete out;
}

namespace {

// Bytes into events through the coder, each event to emit. A send that
// starts with a data byte goes on with the system exclusive the sends
// before it left open, as the parts of a long one do; any other starts the
// coder afresh.
template <typename Emit>
void encode(snd_midi_event_t* coder, bool* sysex_open, const uint8_t* bytes, uint32_t length, Emit emit) {
  bool open = *sysex_open && length > 0 && bytes[0] < STATUS_FIRST;
  if (!open) snd_midi_event_reset_encode(coder);
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] == SYSEX)
      open = true;
    else if (bytes[i] >= STATUS_FIRST && bytes[i] < REAL_TIME_FIRST)
      open = false;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (snd_midi_event_encode_byte(coder, bytes[i], &ev) == 1) emit(&ev);
  }
  *sysex_open = open;
}

}  // namespace

bool alsa_midi_out_send(AlsaMidiOut* out, const uint8_t* bytes, uint32_t length) {
  bool sent = true;
  encode(out->e.coder, &out->sysex_open, bytes, length, [&](snd_seq_event_t* ev) {
    snd_seq_ev_set_source(ev, out->e.port);
    snd_seq_ev_set_subs(ev);
    snd_seq_ev_set_direct(ev);
    sent = snd_seq_event_output_direct(out->e.seq, ev) >= 0 && sent;
  });
  return sent;
}

std::vector<std::vector<uint8_t>> alsa_midi_coded(const std::vector<std::vector<uint8_t>>& sends) {
  std::vector<std::vector<uint8_t>> events;
  snd_midi_event_t *coder = nullptr, *decoder = nullptr;
  if (snd_midi_event_new(CODER_BYTES, &coder) < 0 || snd_midi_event_new(CODER_BYTES, &decoder) < 0) {
    if (coder) snd_midi_event_free(coder);
    return events;
  }
  snd_midi_event_no_status(decoder, 1);
  bool sysex_open = false;
  for (const std::vector<uint8_t>& send : sends) {
    encode(coder, &sysex_open, send.data(), static_cast<uint32_t>(send.size()), [&](snd_seq_event_t* ev) {
      uint8_t bytes[CODER_BYTES];
      long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, ev);
      if (n > 0) events.emplace_back(bytes, bytes + n);
    });
  }
  snd_midi_event_free(decoder);
  snd_midi_event_free(coder);
  return events;
}

// What a reset means to a synthesizer: every sound and note off, every
// controller back.
void alsa_midi_out_reset(AlsaMidiOut* out) {
  for (int c = 0; c < SYNTH_CHANNELS; ++c) {
    for (uint8_t control : {ALL_SOUND_OFF, RESET_CONTROLLERS, ALL_NOTES_OFF}) {
      const uint8_t message[] = {static_cast<uint8_t>(CONTROL_CHANGE | c), control, 0};
      alsa_midi_out_send(out, message, sizeof message);
    }
  }
}

AlsaMidiIn* alsa_midi_in_open(int index, MidiHostInCallback callback) {
  auto* in = new AlsaMidiIn;
  in->callback = callback;
  if (!open_endpoint(&in->e, index, false)) {
    delete in;
    return nullptr;
  }
  snd_midi_event_no_status(in->e.coder, 1);  // every message with its status byte
  in->thread = std::thread([in] {
    snd_seq_t* seq = in->e.seq;
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(static_cast<size_t>(count));
    snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
    while (!in->ending) {
      if (poll(fds.data(), fds.size(), POLL_MS) <= 0) continue;
      snd_seq_event_t* ev = nullptr;
      while (snd_seq_event_input_pending(seq, 1) > 0 && snd_seq_event_input(seq, &ev) >= 0 && ev) {
        uint8_t bytes[CODER_BYTES];
        long n = snd_midi_event_decode(in->e.coder, bytes, sizeof bytes, ev);
        if (n <= 0 || n > 3 || !in->started) continue;
        uint32_t message = 0;
        for (long i = 0; i < n; ++i) message |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        in->callback(MIDI_HOST_IN_DATA, message);
      }
    }
  });
  return in;
}

void alsa_midi_in_close(AlsaMidiIn* in) {
  if (!in) return;
  in->ending = true;
  if (in->thread.joinable()) in->thread.join();
  close_endpoint(&in->e);
  delete in;
}

void alsa_midi_in_set_started(AlsaMidiIn* in, bool started) { in->started = started; }

#else  // no ALSA in the build: no sequencer

struct AlsaMidiOut {};
struct AlsaMidiIn {};

std::vector<std::string> alsa_midi_outputs() { return {}; }
std::vector<std::string> alsa_midi_inputs() { return {}; }
AlsaMidiOut* alsa_midi_out_open(int) { return nullptr; }
void alsa_midi_out_close(AlsaMidiOut*) {}
bool alsa_midi_out_send(AlsaMidiOut*, const uint8_t*, uint32_t) { return false; }
void alsa_midi_out_reset(AlsaMidiOut*) {}
std::vector<std::vector<uint8_t>> alsa_midi_coded(const std::vector<std::vector<uint8_t>>&) { return {}; }
AlsaMidiIn* alsa_midi_in_open(int, MidiHostInCallback) { return nullptr; }
void alsa_midi_in_close(AlsaMidiIn*) {}
void alsa_midi_in_set_started(AlsaMidiIn*, bool) {}

#endif
