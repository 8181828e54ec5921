# Shared rules for the board images: flags, linker script, packing.
#
# board_program(NAME
#   ENTRY   MAIN | START       Main placed first, or the one-branch start module first
#   RUNTIME WHOLE | CALLED     the whole app_runtime module, or only the functions called
#   SOURCES files...           the main module first, then the data modules in link order
#   [MAIN_OBJECT]              also deliver the main module as NAME_main.o
# )

set(BOARD_WARNINGS -Wall -Wextra -Wshadow -Wundef -Werror)
# No start-up code exists, so nothing may need it: no exceptions, RTTI,
# static constructors or guarded statics.
set(BOARD_CXX_FLAGS -O2 -g -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables
    -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections
    -fno-common)
set(BOARD_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR}/../runtime)
set(BOARD_LINKER_SCRIPT ${BOARD_RUNTIME_DIR}/image.ld)

function(board_program name)
  cmake_parse_arguments(P "MAIN_OBJECT" "ENTRY;RUNTIME" "SOURCES" ${ARGN})
  list(GET P_SOURCES 0 main_source)

  add_library(${name}_main OBJECT ${main_source})
  target_compile_options(${name}_main PRIVATE ${BOARD_WARNINGS} ${BOARD_CXX_FLAGS})
  target_include_directories(${name}_main PRIVATE ${BOARD_RUNTIME_DIR})

  set(data_sources ${P_SOURCES})
  list(REMOVE_AT data_sources 0)
  set(objects $<TARGET_OBJECTS:${name}_main>)
  if(data_sources)
    add_library(${name}_data OBJECT ${data_sources})
    target_compile_options(${name}_data PRIVATE ${BOARD_WARNINGS} ${BOARD_CXX_FLAGS})
    target_include_directories(${name}_data PRIVATE ${BOARD_RUNTIME_DIR})
    list(APPEND objects $<TARGET_OBJECTS:${name}_data>)
  endif()

  if(P_ENTRY STREQUAL "START")
    list(PREPEND objects $<TARGET_OBJECTS:start>)
  elseif(NOT P_ENTRY STREQUAL "MAIN")
    message(FATAL_ERROR "${name}: ENTRY must be MAIN or START")
  endif()
  if(P_RUNTIME STREQUAL "WHOLE")
    list(APPEND objects $<TARGET_OBJECTS:app_runtime_whole>)
  elseif(P_RUNTIME STREQUAL "CALLED")
    list(APPEND objects $<TARGET_OBJECTS:app_runtime_called>)
  else()
    message(FATAL_ERROR "${name}: RUNTIME must be WHOLE or CALLED")
  endif()

  set(linked ${IMAGES_DIR}/${name}.debug.elf)
  add_executable(${name} ${objects})
  # Linked by the C driver: the images use nothing of the C++ library (no
  # exceptions, RTTI, new or guarded statics), so it need not be installed.
  set_target_properties(${name} PROPERTIES
    LINKER_LANGUAGE C
    RUNTIME_OUTPUT_DIRECTORY ${IMAGES_DIR}
    OUTPUT_NAME ${name}.debug
    SUFFIX .elf
    LINK_DEPENDS ${BOARD_LINKER_SCRIPT})
  target_link_options(${name} PRIVATE -T ${BOARD_LINKER_SCRIPT}
    -Wl,-Map=${IMAGES_DIR}/${name}.map -Wl,--no-warn-rwx-segments)
  add_custom_command(
    OUTPUT ${IMAGES_DIR}/${name}.elf ${IMAGES_DIR}/${name}.bin
    COMMAND ${IMAGE_PACKER} --name ${name} ${linked}
            ${IMAGES_DIR}/${name}.elf ${IMAGES_DIR}/${name}.bin
    DEPENDS ${name} ${IMAGE_PACKER}
    COMMENT "Packing ${name}.elf and ${name}.bin"
    VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${IMAGES_DIR}/${name}.elf ${IMAGES_DIR}/${name}.bin)

  if(P_MAIN_OBJECT)
    add_custom_command(OUTPUT ${IMAGES_DIR}/${name}_main.o
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:${name}_main> ${IMAGES_DIR}/${name}_main.o
      DEPENDS ${name}_main $<TARGET_OBJECTS:${name}_main>
      VERBATIM)
    add_custom_target(${name}_main_object ALL DEPENDS ${IMAGES_DIR}/${name}_main.o)

    # The image's link with the delivered object in place of the compiled
    # one, one argument a line (output not included), so that a check can
    # relink it and compare the result with the image.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
    separate_arguments(link_flags UNIX_COMMAND
      "${CMAKE_C_FLAGS} ${CMAKE_C_FLAGS_${config}} ${CMAKE_EXE_LINKER_FLAGS}")
    string(REPLACE "$<TARGET_OBJECTS:${name}_main>" "${IMAGES_DIR}/${name}_main.o"
           relink_objects "${objects}")
    set(relink_lines ${CMAKE_C_COMPILER} ${link_flags} -T ${BOARD_LINKER_SCRIPT}
        -Wl,--no-warn-rwx-segments)
    foreach(item IN LISTS relink_objects)
      list(APPEND relink_lines "$<JOIN:${item},\n>")
    endforeach()
    list(JOIN relink_lines "\n" relink_text)
    file(GENERATE OUTPUT ${IMAGES_DIR}/${name}_main.link CONTENT "${relink_text}\n")
  endif()
endfunction()
