"""python3 -m kfp_kernel -f CONNECTION_FILE: what the kernelspec starts."""
from ipykernel.kernelapp import IPKernelApp

from kfp_kernel.kernel import KfpKernel

IPKernelApp.launch_instance(kernel_class=KfpKernel)
