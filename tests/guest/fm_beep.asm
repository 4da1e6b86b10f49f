; A 256 KB system ROM that plays one FM note and then the beep: channel 1
; of the YM2612 as a single sine carrier (algorithm 7, operator 1 alone) at
; F-number 1038, block 4 (439.87 Hz), keyed on for 300-400 ms, keyed off,
; left to release; then the beep through counter 2 at 1000 Hz for a while.
; Then the PCM: 8 KB of wave memory, filled through the 4 KB window, hold a
; square wave of 64-byte period (32 x 0xE4, 32 x 0x63) followed by a loop
; marker; channel 0 plays it (FD 0x800, envelope 255, pans 15) until two
; bank interrupts have come. Then a block of a 441 Hz square wave (16-bit
; mono at 44100 Hz, +8000 and -8000) on the 16-bit PCM device, a note-on
; and a system exclusive message to the MIDI card ("FMT-402/403" layout);
; then power off.
;
; The program keeps its time by the sound made, not by the machine's clock:
; the 16-bit PCM device plays blocks of 100 ms of silence one after another
; (reload on), and each block it takes is a tick. The output is mixed as
; the host's sound device asks for it, so an emulation that runs ahead of
; the host (catching up after the host held it back) would otherwise end a
; note, or the whole run, before its sound was made.
bits 16

YM_ADDRESS      equ 0x4D8
YM_DATA         equ 0x4DA
PIT_COUNTER2    equ 0x44
PIT_CONTROL     equ 0x46
TIMER_CONTROL   equ 0x60                ; bit 2: the beep

NOTE_TICKS      equ 4                   ; ticks of the silent blocks: 300-400 ms
RELEASE_TICKS   equ 3
BEEP_TICKS      equ 2
BEEP_RELOAD     equ 307                 ; 307,200 Hz / 307: 1000 Hz

PCM_ENVELOPE    equ 0x4F0
PCM_PAN         equ 0x4F1
PCM_FD_LOW      equ 0x4F2
PCM_FD_HIGH     equ 0x4F3
PCM_LOOP_LOW    equ 0x4F4
PCM_LOOP_HIGH   equ 0x4F5
PCM_START       equ 0x4F6
PCM_CONTROL     equ 0x4F7                ; bit 7 sound on, bit 6 channel select, else bank
PCM_CHANNEL_OFF equ 0x4F8
PCM_IRQ_MASK    equ 0x4EA
PCM_IRQ_FLAGS   equ 0x4EB
SND_IRQ_STATUS  equ 0x4E9                ; bit 3: a PCM interrupt waits
WAVE_WINDOW     equ 0xC2200000
PCM_BANK_IRQS   equ 2
SILENCE_TICKS   equ 2

PCM16_SELECT    equ 0x510
PCM16_FLAGS     equ 0x511
PCM16_COUNT     equ 0x512
PCM16_ADDRESS   equ 0x514
PCM16_RATE      equ 0x518
PCM16_FORMAT    equ 0x519
PCM16_CONTROL   equ 0x51A
PCM16_PLAY      equ 0x51C
TONE_SEG        equ 0x1000               ; the block at 0x10000
TONE_PERIODS    equ 100
TONE_HALF       equ 50                   ; samples: 441 Hz at 44100 Hz
TONE_LEVEL      equ 8000
; The tone's own block, the silence taken as it runs out, and the next one
; taken as that runs out: the tone and 100 ms behind it are mixed.
TONE_TICKS      equ 3
SILENCE_SEG     equ 0x2000               ; the silent block at 0x20000
SILENCE_SAMPLES equ 4410                 ; 100 ms
PCM16_DONE      equ 0x01                 ; flags: a block was taken (write 1: clear)
PCM16_RELOAD    equ 0x10
PCM16_PAUSED    equ 0x01

MIDI_DATA       equ 0xE50

%include "system_rom.inc"

SYSTEM_ROM_START

        call start_ticks

        ; The voice: register, value pairs for part 0.
        mov si, voice
.voice:
        lodsw
        cmp al, 0xFF
        je .voiced
        call ym_write
        jmp .voice
.voiced:
        mov ax, 0x1028                  ; key on operator 1 of channel 1
        call ym_write
        mov cx, NOTE_TICKS
        call wait_ticks
        mov ax, 0x0028                  ; key off
        call ym_write
        mov cx, RELEASE_TICKS
        call wait_ticks

        mov dx, PIT_CONTROL
        mov al, 0xB6                    ; counter 2, low then high, mode 3
        out dx, al
        mov dx, PIT_COUNTER2
        mov ax, BEEP_RELOAD
        out dx, al
        mov al, ah
        out dx, al
        mov dx, TIMER_CONTROL
        mov al, 0x04                    ; the beep on
        out dx, al
        mov cx, BEEP_TICKS
        call wait_ticks
        mov dx, TIMER_CONTROL
        xor al, al
        out dx, al

        mov cx, SILENCE_TICKS
        call wait_ticks
        call play_pcm
        mov cx, SILENCE_TICKS
        call wait_ticks
        call play_pcm16
        mov cx, TONE_TICKS
        call wait_ticks
        call send_midi

        SYSTEM_POWER_OFF

; Fills wave banks 0 and 1 with the square wave and puts a loop marker at
; the start of bank 2, then plays channel 0 until two bank interrupts came.
play_pcm:
        xor ax, ax
        mov es, ax
        xor bl, bl                      ; bank
.bank:
        mov dx, PCM_CONTROL
        mov al, bl
        out dx, al
        mov edi, WAVE_WINDOW
        mov bp, 4096 / 64
.period:
        mov al, 0xE4
        mov ecx, 32
        a32 rep stosb
        mov al, 0x63
        mov ecx, 32
        a32 rep stosb
        dec bp
        jnz .period
        inc bl
        cmp bl, 2
        jb .bank
        mov dx, PCM_CONTROL
        mov al, 2
        out dx, al
        mov edi, WAVE_WINDOW
        mov byte [es:edi], 0xFF         ; the loop marker at 0x2000

        mov si, pcm_setup
.setup:
        lodsw
        cmp ax, 0xFFFF
        je .playing
        mov dx, ax
        lodsb
        out dx, al
        jmp .setup
.playing:
        mov cx, PCM_BANK_IRQS
.wait:
        mov dx, SND_IRQ_STATUS
        in al, dx
        test al, 0x08
        jz .wait
        mov dx, PCM_IRQ_FLAGS
        in al, dx
        loop .wait
        mov dx, PCM_CHANNEL_OFF
        mov al, 0xFF
        out dx, al
        mov dx, PCM_CONTROL
        xor al, al
        out dx, al
        ret

; One block of the tone on the 16-bit PCM device, between the silent ones.
play_pcm16:
        mov ax, TONE_SEG
        mov es, ax
        xor di, di
        mov bp, TONE_PERIODS
.period:
        mov ax, TONE_LEVEL
        mov cx, TONE_HALF
        rep stosw
        mov ax, -TONE_LEVEL
        mov cx, TONE_HALF
        rep stosw
        dec bp
        jnz .period
        mov si, pcm16_setup
        call out_words
        mov dx, PCM16_ADDRESS
        mov eax, TONE_SEG * 16
        out dx, eax
        call reload_silence
        mov dx, PCM16_PLAY              ; go on: the tone is taken at once
        xor al, al
        out dx, al
        ret

; Fills the silent block and plays it over and over: 44100 Hz, 16-bit mono,
; no interrupt.
start_ticks:
        mov ax, SILENCE_SEG
        mov es, ax
        xor di, di
        xor ax, ax
        mov cx, SILENCE_SAMPLES
        rep stosw
        mov si, ticks_setup
        call out_words
        mov dx, PCM16_ADDRESS           ; with select 0, the reload's too
        mov eax, SILENCE_SEG * 16
        out dx, eax
        mov dx, PCM16_PLAY
        xor al, al
        out dx, al
        ret

; The block taken after the current one: the silence.
reload_silence:
        mov si, reload_setup
        call out_words
        mov dx, PCM16_ADDRESS
        mov eax, SILENCE_SEG * 16
        out dx, eax
        mov dx, PCM16_SELECT
        xor al, al
        out dx, al
        ret

; Writes the port, word value pairs at SI up to the one of port 0xFFFF.
out_words:
        lodsw
        cmp ax, 0xFFFF
        je .done
        mov dx, ax
        lodsw
        out dx, ax
        jmp out_words
.done:
        ret

; A note-on, then a universal system exclusive message.
send_midi:
        mov si, midi_bytes
        mov cx, midi_bytes_end - midi_bytes
        mov dx, MIDI_DATA
.byte:
        lodsb
        out dx, al
        loop .byte
        ret

; Writes AH to YM2612 register AL of part 0.
ym_write:
        mov dx, YM_ADDRESS
        out dx, al
        mov al, ah
        mov dx, YM_DATA
        out dx, al
        ret

; Waits until the 16-bit device has taken CX more blocks.
wait_ticks:
        mov dx, PCM16_FLAGS
        mov al, PCM16_RELOAD | PCM16_DONE
        out dx, al
.poll:
        in al, dx
        test al, PCM16_DONE
        jz .poll
        mov al, PCM16_RELOAD | PCM16_DONE
        out dx, al
        loop .poll
        ret

; Channel 1: algorithm 7, both sides; operator 1 at full level with instant
; attack, no decay and the fastest release; operators 3, 2, 4 silent; then
; the F-number (high latch first).
voice:
        db 0xB0, 0x07
        db 0xB4, 0xC0
        db 0x30, 0x01
        db 0x40, 0x00
        db 0x50, 0x1F
        db 0x60, 0x00
        db 0x70, 0x00
        db 0x80, 0x0F
        db 0x44, 0x7F
        db 0x48, 0x7F
        db 0x4C, 0x7F
        db 0xA4, (4 << 3) | (1038 >> 8)
        db 0xA0, 1038 & 0xFF
        db 0xFF, 0xFF

; Port, value: channel 0 with master off, its registers, bank interrupts of
; part 0, then sound on and the channel started.
pcm_setup:
        dw PCM_CONTROL
        db 0x40
        dw PCM_ENVELOPE
        db 255
        dw PCM_PAN
        db 0xFF
        dw PCM_FD_LOW
        db 0x00
        dw PCM_FD_HIGH
        db 0x08
        dw PCM_LOOP_LOW
        db 0x00
        dw PCM_LOOP_HIGH
        db 0x00
        dw PCM_START
        db 0x00
        dw PCM_IRQ_MASK
        db 0x01
        dw PCM_CONTROL
        db 0xC0
        dw PCM_CHANNEL_OFF
        db 0xFE
        dw 0xFFFF

; Port, word value: 44100 Hz, 16-bit mono, no interrupt, each block
; followed by the one the reload registers name; the silence's length, with
; select 0 both the block's and the reload's.
ticks_setup:
        dw PCM16_RATE, 1
        dw PCM16_FORMAT, 0x08
        dw PCM16_CONTROL, 0x00
        dw PCM16_FLAGS, PCM16_RELOAD | PCM16_DONE
        dw PCM16_SELECT, 0
        dw PCM16_COUNT, SILENCE_SAMPLES - 1
        dw 0xFFFF

; Port, word value: the reload registers chosen, the silence's length.
reload_setup:
        dw PCM16_SELECT, 1
        dw PCM16_COUNT, SILENCE_SAMPLES - 1
        dw 0xFFFF

; Port, word value: the device held while the tone, one block of
; TONE_PERIODS x 2 x TONE_HALF samples, becomes the block it takes next.
pcm16_setup:
        dw PCM16_PLAY, PCM16_PAUSED
        dw PCM16_SELECT, 0
        dw PCM16_COUNT, TONE_PERIODS * TONE_HALF * 2 - 1
        dw 0xFFFF

midi_bytes:
        db 0x90, 0x3C, 0x40
        db 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7
midi_bytes_end:

SYSTEM_ROM_END
