# Run by cmake --install: the kernelspec of the notebook kernel for the
# install prefix, from the template (KFP_SPEC), in share/jupyter/kernels/kfp.
set(data "${CMAKE_INSTALL_PREFIX}/${KFP_DATA}")
file(READ "${KFP_SPEC}" kernel_json)
string(JSON kernel_json SET "${kernel_json}" env PYTHONPATH "\"${data}/kfp/jupyter\"")
string(JSON kernel_json SET "${kernel_json}" env KFP "\"${CMAKE_INSTALL_PREFIX}/${KFP_BIN}/kfp\"")
set(file "$ENV{DESTDIR}${data}/jupyter/kernels/kfp/kernel.json")
message(STATUS "Installing: ${file}")
file(WRITE "${file}" "${kernel_json}\n")
