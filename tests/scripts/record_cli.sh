#!/bin/bash
# vgashow --record as a user runs it: MP4, MKV with --wav alongside, GIF, Ctrl-C, and the
# errors that come before anything runs or when the file cannot be written.
set -u
vgashow=$(realpath "$1")
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "no ffmpeg here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
probe() { ffprobe -v error -show_entries "$2" -of csv=p=0 "$1"; }

# Errors before any run: no ffmpeg, a bad --ffmpeg, an unknown extension.
while IFS='|' read -r name env args expect; do
    start=$(date +%s.%N)
    env $env "$vgashow" $args >out.txt 2>err.txt
    code=$?
    [ "$code" = 2 ] || fail "$name: exit $code, expected 2"
    grep -q -- "$expect" err.txt || fail "$name: no '$expect' in: $(cat err.txt)"
    ls show.* >/dev/null 2>&1 && fail "$name: left a file" && rm -f show.*
    ls -A | grep -q vgashow- && fail "$name: left work files"
done <<'CASES'
no ffmpeg on PATH, a picture ffmpeg scales|PATH=/nonexistent|--record show.mp4 --scale 2|none on PATH
--ffmpeg not a command|PATH=/usr/bin:/bin|--record show.mp4 --ffmpeg /nonexistent/ffmpeg|not an executable
unknown extension|PATH=/usr/bin:/bin|--record show.avi|.mp4, .mkv or .gif
CASES

# Without the ffmpeg command, FFmpeg's libraries alone write an MP4 and an MKV of the machine's
# own picture.
if "$vgashow" --licenses | grep -q '^libavformat'; then
    for format in mp4 mkv; do
        env PATH=/nonexistent "$vgashow" --record alone.$format --press-enter-at 1 --quiet 2>err.txt ||
            fail "$format without ffmpeg: exit $?: $(cat err.txt)"
        [ "$(probe alone.$format stream=codec_type | tr '\n' ,)" = "video,audio," ] ||
            fail "$format without ffmpeg: $(probe alone.$format stream=codec_type)"
        rm -f alone.$format
    done
fi

# MP4: picture and sound of the whole show, of the same length.
"$vgashow" --record show.mp4 --quiet 2>err.txt || fail "mp4: exit $?: $(cat err.txt)"
[ "$(probe show.mp4 stream=codec_name)" = $'h264\naac' ] || fail "mp4 streams: $(probe show.mp4 stream=codec_name)"
[ -s err.txt ] && fail "mp4 --quiet printed: $(cat err.txt)"
video=$(probe show.mp4 stream=duration | sed -n 1p)
audio=$(probe show.mp4 stream=duration | sed -n 2p)
awk -v v="$video" -v a="$audio" 'BEGIN { d = v - a; exit !(v > 5 && d < 0.1 && d > -0.1) }' ||
    fail "mp4: video $video s and audio $audio s"

# MKV with --wav: lossless sound, the same samples in both files.
"$vgashow" --record show.mkv --wav show.wav 2>err.txt || fail "mkv: exit $?: $(cat err.txt)"
grep -q "recording .* frames, .*x real time" err.txt || fail "mkv: no progress line in: $(cat err.txt)"
[ "$(probe show.mkv stream=codec_name)" = $'png\nflac' ] || fail "mkv streams: $(probe show.mkv stream=codec_name)"
# Both start at power-on, with the picture, and hold the same samples to the last.
ffmpeg -v error -i show.mkv -map 0:a -f s16le - >mkv.raw
ffmpeg -v error -i show.wav -f s16le - >wav.raw
[ -s wav.raw ] || fail "mkv: --wav holds no sound"
cmp -s mkv.raw wav.raw ||
    fail "mkv: its sound differs from --wav ($(stat -c %s mkv.raw) and $(stat -c %s wav.raw) bytes)"

# MKV frame for frame: the recording decodes to the frames --frames writes, in order, whether
# FFmpeg's libraries write it inside vgashow or the ffmpeg named with --ffmpeg does.
mkdir frames
"$vgashow" --headless --frames frames --press-enter-at 1 >/dev/null || fail "frames: exit $?"
framehashes() { ffmpeg -v error "$@" -fps_mode passthrough -f framemd5 -pix_fmt rgb24 - | grep -v '^#' | awk -F, '{print $NF}'; }
framehashes -framerate 70 -pattern_type glob -i 'frames/frame-*.png' >png.md5
for writer in "" "--ffmpeg $(command -v ffmpeg)"; do
    # shellcheck disable=SC2086  # the option and its value split at the blank
    "$vgashow" --record short.mkv --press-enter-at 1 --quiet $writer || fail "short mkv $writer: exit $?"
    framehashes -i short.mkv -map 0:v >mkv.md5
    [ -s png.md5 ] && cmp -s mkv.md5 png.md5 ||
        fail "mkv $writer: $(wc -l <mkv.md5) frames decoded, $(wc -l <png.md5) written by --frames, or they differ"
done

# GIF of a short show, written by vgashow without any ffmpeg, at 4:3 and at --scale 2; ffmpeg
# only reads it back here.
env PATH=/nonexistent "$vgashow" --record show.gif --press-enter-at 1 --quiet 2>err.txt ||
    fail "gif without ffmpeg: exit $?: $(cat err.txt)"
[ "$(probe show.gif stream=codec_name,width,height)" = "gif,720,540" ] || fail "gif: $(probe show.gif stream=codec_name,width,height)"
"$vgashow" --record big.gif --scale 2 --press-enter-at 1 --quiet || fail "gif --scale 2: exit $?"
[ "$(probe big.gif stream=width,height)" = "1440,1080" ] || fail "gif --scale 2: $(probe big.gif stream=width,height)"
# Both change at the same moments, for as long as the run (the pictures are checked pixel for
# pixel in the recorder's tests).
probe show.gif packet=pts,duration >gif.times
probe big.gif packet=pts,duration >big.times
[ -s gif.times ] && cmp -s gif.times big.times || fail "gif: the two sizes change at other times"
# A file that cannot be written whole (here: larger than the limit on file sizes) is an error,
# and nothing is left under its name or beside it: the GIF vgashow writes, and the MKV and MP4
# that FFmpeg's libraries write inside it (which then give the reason) or ffmpeg writes.
reason=
"$vgashow" --licenses | grep -q '^libavformat' && reason=": File too large"
for format in gif mkv mp4; do
    (trap '' XFSZ; ulimit -f 64; exec "$vgashow" --record limited.$format --press-enter-at 1 --quiet) 2>err.txt
    code=$?
    [ "$code" = 2 ] || fail "$format over the file size limit: exit $code, expected 2"
    expected="cannot write 'limited.$format'$reason"
    [ $format = gif ] && expected="cannot write 'limited.gif': File too large"
    grep -q "$expected" err.txt || fail "$format over the limit: $(cat err.txt)"
    ls limited.$format >/dev/null 2>&1 && fail "$format over the limit: left a file"
    ls -A | grep -q vgashow- && fail "$format over the limit: left work files"
done

# Ctrl-C: the run stops with exit 3, and the file is finished, shorter, and valid.
interrupt() {
    local file=$1 name=$2 pid code frames
    # In the foreground's way: a script's background job starts with SIGINT ignored.
    env --default-signal=INT "$vgashow" --record "$file" --quiet --press-enter-at 3000 2>err.txt &
    pid=$!
    sleep 2
    kill -INT $pid
    wait $pid
    code=$?
    [ "$code" = 3 ] || fail "$name: exit $code, expected 3: $(cat err.txt)"
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$file")
    [ "${frames:-0}" -gt 0 ] || fail "$name: no frames"
    ls -A | grep -q vgashow- && fail "$name: left work files"
}
interrupt stopped.mkv interrupted
[ "$(probe stopped.mkv stream=codec_name)" = $'png\nflac' ] || fail "interrupted: $(probe stopped.mkv stream=codec_name)"
# A GIF is finished the same way.
interrupt stopped.gif "interrupted gif"

[ $failures = 0 ] && echo "all record_cli cases passed"
exit $((failures > 0))
