# Platform libraries loaded on first use.
#
# Loading the GUI, HTTP, image and crypto libraries (and everything they pull in) at exec cost the kiv program
# about half of its start-up, and almost no script reaches them. So kiv does not link them: each function it
# calls from them is a generated trampoline (cmake/lazy_trampolines.py) that opens the function's group of
# libraries on the first call to any of the group's functions. A group has a list of function names,
# cmake/lazy/<group>.symbols, one a line: a new call into a group is one new line there, and a name missing
# from every list fails kiv's link with an undefined reference.
#
# Only kiv links lazily (kiv_link_lazily below). The unit-test programs, the X11 test programs, kiv_image_tool
# and the sanitizer and fuzz builds (KIV_SANITIZE, KIV_TSAN, KIV_FUZZ) link the libraries directly.
enable_language(ASM)

# kiv_lazy_group(<group> <symbols file> <library file>...): the functions reached through the group and the
# libraries it opens, by the sonames of these files.
function(kiv_lazy_group group symbols)
  set_property(GLOBAL PROPERTY KIV_LAZY_SYMBOLS_${group} "${symbols}")
  set_property(GLOBAL PROPERTY KIV_LAZY_LIBRARIES_${group} "${ARGN}")
endfunction()

# kiv_link_lazily(<target> <group>...): the target reaches these groups through trampolines. Libraries linked
# through KIV_PLATFORM_LINK (below) leave the target's link.
function(kiv_link_lazily target)
  set(generated ${CMAKE_BINARY_DIR}/generated/lazy_${target})
  set(arguments)
  set(inputs)
  foreach(group ${ARGN})
    get_property(symbols GLOBAL PROPERTY KIV_LAZY_SYMBOLS_${group})
    get_property(libraries GLOBAL PROPERTY KIV_LAZY_LIBRARIES_${group})
    if(NOT symbols OR NOT libraries)
      message(FATAL_ERROR "kiv_link_lazily: ${group} is not a group with libraries")
    endif()
    list(JOIN libraries "," joined)
    list(APPEND arguments "${group}=${symbols}=${joined}")
    list(APPEND inputs ${symbols} ${libraries})
  endforeach()
  add_custom_command(
    OUTPUT ${generated}.S ${generated}.cpp
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/lazy_trampolines.py ${generated}.S ${generated}.cpp ${arguments}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lazy_trampolines.py ${inputs}
    COMMENT "Writing the trampolines of ${target}'s lazily loaded libraries")
  target_sources(${target} PRIVATE ${generated}.S ${generated}.cpp
    ${CMAKE_SOURCE_DIR}/platform/lazy/lazy_loader.cpp ${CMAKE_SOURCE_DIR}/platform/lazy/lazy_entry.S)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(${target} PROPERTIES KIV_LAZY_PLATFORM ON)
endfunction()

# KIV_PLATFORM_LINK(<library>...): the libraries as one link item each, dropped from any target that
# kiv_link_lazily set up (they still give their headers to the targets that compile against them).
function(kiv_platform_link variable)
  set(items)
  foreach(library ${ARGN})
    list(APPEND items "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:KIV_LAZY_PLATFORM>>>:${library}>")
  endforeach()
  set(${variable} ${items} PARENT_SCOPE)
endfunction()
