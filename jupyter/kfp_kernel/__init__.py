"""The notebook kernel of kfp: an ipykernel kernel that drives kfp --machine."""
