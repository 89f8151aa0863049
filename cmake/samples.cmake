# Sample data for trying the program out and for tests, made at build time under
# ${CMAKE_BINARY_DIR}/samples/: a self-signed certificate for "localhost" (server.pem, server-key.pem)
# and a few short lessons in media/ (an H.264/AAC MP4 and a JPEG poster each).
# Sets LUMAVO_SAMPLES_DIR, LUMAVO_SAMPLE_CERT, LUMAVO_SAMPLE_KEY and the target lumavo_samples.

# Only the samples need these two programs, and only when they are made: the program itself does not.
include("${CMAKE_CURRENT_LIST_DIR}/missing_tool.cmake")
lumavo_find_tool(_lumavo_openssl openssl)
lumavo_find_tool(_lumavo_ffmpeg ffmpeg)

set(LUMAVO_SAMPLES_DIR "${CMAKE_BINARY_DIR}/samples")
set(LUMAVO_SAMPLE_CERT "${LUMAVO_SAMPLES_DIR}/server.pem")
set(LUMAVO_SAMPLE_KEY "${LUMAVO_SAMPLES_DIR}/server-key.pem")
set(_lumavo_media_dir "${LUMAVO_SAMPLES_DIR}/media")

# Made once per build folder; the tests' programs and the demo pin this certificate.
add_custom_command(
  OUTPUT "${LUMAVO_SAMPLE_CERT}" "${LUMAVO_SAMPLE_KEY}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${LUMAVO_SAMPLES_DIR}"
  COMMAND ${_lumavo_openssl} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "${LUMAVO_SAMPLE_KEY}"
  COMMAND ${_lumavo_openssl} req -x509 -new -key "${LUMAVO_SAMPLE_KEY}" -days 3650 -subj /CN=localhost
          -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out "${LUMAVO_SAMPLE_CERT}"
  COMMENT "Making the sample TLS certificate for localhost"
  VERBATIM)

# name | hue shift of the test picture | tone in Hz. The sample server's lesson table names the same files.
set(_lumavo_sample_lessons
  "01 welcome|0|440"
  "02 颜色|72|523"
  "03 shapes+sizes|144|587"
  "04 counting|216|659"
  "05 review|288|784")

set(_lumavo_sample_outputs "${LUMAVO_SAMPLE_CERT}" "${LUMAVO_SAMPLE_KEY}")
foreach(_lesson IN LISTS _lumavo_sample_lessons)
  string(REPLACE "|" ";" _fields "${_lesson}")
  list(GET _fields 0 _name)
  list(GET _fields 1 _hue)
  list(GET _fields 2 _tone)
  set(_video "${_lumavo_media_dir}/${_name}.mp4")
  set(_poster "${_lumavo_media_dir}/${_name}.jpg")
  # One run writes both: the video (3 s, 640x360, H.264 yuv420p + AAC, index at the front so playback
  # can start before the download ends) and its first frame as the poster.
  add_custom_command(
    OUTPUT "${_video}" "${_poster}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_lumavo_media_dir}"
    COMMAND ${_lumavo_ffmpeg} -nostdin -hide_banner -loglevel error -y
            -f lavfi -i "testsrc2=size=640x360:rate=25:duration=3,hue=h=${_hue}"
            -f lavfi -i "sine=frequency=${_tone}:sample_rate=44100:duration=3"
            -map 0:v -map 1:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -profile:v main
            -c:a aac -b:a 96k -movflags +faststart -shortest "${_video}"
            -map 0:v -frames:v 1 -q:v 3 "${_poster}"
    DEPENDS "${CMAKE_CURRENT_LIST_FILE}"
    COMMENT "Making the sample lesson \"${_name}\""
    VERBATIM)
  list(APPEND _lumavo_sample_outputs "${_video}" "${_poster}")
endforeach()

add_custom_target(lumavo_samples DEPENDS ${_lumavo_sample_outputs})
