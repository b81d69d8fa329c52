# Warnings for our own targets only; Qt's headers come in as system headers.
function(tarvex_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                             -Wconversion -Wno-sign-conversion -Werror=return-type)
endfunction()
