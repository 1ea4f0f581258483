# What a file tells of itself, each asked for by its own function. The header and the items do
# not depend on the segment directory, so a damaged entry there does not stop them.
file_info <- function(path, operation, errors, module, call) {
  request <- read_request(path, operation, errors = errors, module = module)
  result_of(.Call(C_read_file, request), call)
}

kiv_header <- function(path, module = NULL) {
  result <- .Call(C_read_file, read_request(path, "kiv_header", errors = "keep", module = module))
  result$damage <- list()
  result_of(result, sys.call())$header
}

kiv_items <- function(path, module = NULL) {
  result <- .Call(C_read_file, read_request(path, "kiv_items", errors = "keep", module = module))
  result$damage <- list()
  result_of(result, sys.call())$items
}

kiv_segments <- function(path, errors = c("raise", "keep"), module = NULL) {
  as_table(file_info(path, "kiv_segments", errors, module, sys.call())$segments)
}

kiv_overtimes <- function(path, errors = c("raise", "keep"), module = NULL) {
  as_table(file_info(path, "kiv_overtimes", errors, module, sys.call())$overtimes)
}

# Where the file object comes from: "registered server", or the path of the module loaded.
kiv_module <- function(module = NULL) {
  module <- check_module(module, NA_character_, "kiv_module")
  result_of(.Call(C_module, if (is.null(module)) "" else module), sys.call())
}
