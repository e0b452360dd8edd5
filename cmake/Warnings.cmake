# The project's warning set; errors when QODUVORIZODO_WERROR is on (CI).
# Conversions that may change a value or its sign, shadowed names and C
# casts are warned about too: the price rules live on exact conversions.
function(qoduvorizodo_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast)
    if(QODUVORIZODO_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
