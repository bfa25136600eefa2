# Build step of the sounds (run with cmake -P). Writes the 27 tones with the
# generator, then, where espeak-ng and sox are available, appends the spoken
# class to each notice. Any failure of the speech step keeps the plain tone:
# the build never fails for want of a voice.
#
# Variables: GENERATOR, SOUNDS_DIR, WORK_DIR, STAMP, ESPEAK (may be empty),
# SOX (may be empty).

execute_process(COMMAND ${GENERATOR} ${SOUNDS_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sound generator failed (${rc})")
endif()

# Spoken words per class: Japanese (in kana, which espeak-ng reads) for the
# JMA notices, English for the Mercalli ones.
set(JMA_WORDS "しんど いち" "しんど に" "しんど さん" "しんど よん" "しんど ごじゃく"
              "しんど ごきょう" "しんど ろくじゃく" "しんど ろくきょう" "しんど なな")
set(MMI_WORDS "Mercalli two" "Mercalli three" "Mercalli four" "Mercalli five" "Mercalli six"
              "Mercalli seven" "Mercalli eight" "Mercalli nine" "Mercalli ten or more")

# Appends the words to the tone file `tone` in place; leaves it alone on failure.
function(append_words tone voice words)
  set(raw ${WORK_DIR}/voice.wav)
  set(conv ${WORK_DIR}/voice_22050.wav)
  set(joined ${WORK_DIR}/joined.wav)
  file(REMOVE ${raw} ${conv} ${joined})
  execute_process(COMMAND ${ESPEAK} -v ${voice} -w ${raw} "${words}"
                  RESULT_VARIABLE r1 OUTPUT_QUIET ERROR_QUIET)
  if(NOT r1 EQUAL 0 OR NOT EXISTS ${raw})
    return()
  endif()
  execute_process(COMMAND ${SOX} ${raw} -r 22050 -c 1 -b 16 ${conv}
                  RESULT_VARIABLE r2 OUTPUT_QUIET ERROR_QUIET)
  if(NOT r2 EQUAL 0)
    return()
  endif()
  execute_process(COMMAND ${SOX} ${tone} ${conv} ${joined}
                  RESULT_VARIABLE r3 OUTPUT_QUIET ERROR_QUIET)
  if(r3 EQUAL 0 AND EXISTS ${joined})
    file(COPY_FILE ${joined} ${tone})
  endif()
endfunction()

if(ESPEAK AND SOX)
  file(MAKE_DIRECTORY ${WORK_DIR})
  foreach(cls RANGE 1 9)
    math(EXPR i "${cls} - 1")
    list(GET JMA_WORDS ${i} jma)
    list(GET MMI_WORDS ${i} mmi)
    append_words(${SOUNDS_DIR}/SiNotice/jma_0${cls}.wav ja "${jma}")
    append_words(${SOUNDS_DIR}/SiNotice/mmi_0${cls}.wav en "${mmi}")
  endforeach()
else()
  message(STATUS "sounds: espeak-ng or sox missing, notices are tones only")
endif()

file(TOUCH ${STAMP})
