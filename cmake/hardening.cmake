# The usual hardening of a shipped program on Linux: stack protection, checked string and memory functions
# where the compiler optimises (glibc's checks need it, and warn without), and a relocation table made
# read-only with every symbol bound at start. Builds with sanitizers (Debug) go without the checked
# functions, which the sanitizers replace.
if(WIN32)
  return()
endif()
add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
