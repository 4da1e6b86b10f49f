; A system ROM that draws sixteen colour bars and halts: the bars stay on
; the screen until the run is ended (colour_bars.inc).
%define COLOUR_BARS_STAY
%include "colour_bars.inc"
