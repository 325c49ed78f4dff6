# FFTW in single precision (Debian's libfftw3-dev) for the model runtime's partitioned convolver.
# Linked from the static archives (Debian builds them position-independent), so the plug-ins need
# no FFTW library at run time and their FFTW, planner included, is their own and not shared with
# other plug-ins in the same host. The threads part provides fftwf_make_planner_thread_safe.
find_package(Threads REQUIRED)
find_path(FFTW3F_INCLUDE_DIR fftw3.h REQUIRED)
find_library(FFTW3F_LIBRARY NAMES libfftw3f.a fftw3f REQUIRED)
find_library(FFTW3F_THREADS_LIBRARY NAMES libfftw3f_threads.a fftw3f_threads REQUIRED)
add_library(braktarn_fftw INTERFACE)
target_include_directories(braktarn_fftw INTERFACE ${FFTW3F_INCLUDE_DIR})
target_link_libraries(braktarn_fftw INTERFACE ${FFTW3F_THREADS_LIBRARY} ${FFTW3F_LIBRARY} Threads::Threads)
# Keep FFTW's symbols out of the plug-ins' exported symbol tables.
target_link_options(braktarn_fftw INTERFACE "LINKER:--exclude-libs,libfftw3f.a:libfftw3f_threads.a")
