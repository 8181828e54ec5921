# Cross toolchain for the board images: Debian's arm-none-eabi GCC with picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_OBJDUMP arm-none-eabi-objdump)

# ARM state only, ARMv4T as on the ARM920T core. picolibc's integer-only printf
# keeps vsprintf free of floating point and of any initialisation.
set(BOARD_CPU_FLAGS "-marm -mcpu=arm920t -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${BOARD_CPU_FLAGS} --specs=picolibc.specs -DPICOLIBC_INTEGER_PRINTF_SCANF")
set(CMAKE_CXX_FLAGS_INIT "${BOARD_CPU_FLAGS} --specs=picolibc.specs -DPICOLIBC_INTEGER_PRINTF_SCANF")
set(CMAKE_ASM_FLAGS_INIT "${BOARD_CPU_FLAGS}")
# The compile flags (with the picolibc specs) are passed at link time too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
