# Our own targets build with warnings on and free of them.
function(kalvren_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=return-type)
endfunction()
