# The events of a window, as the command's events table gives them.
kiv_events <- function(path, segment = NULL, from_ms = NULL, to_ms = NULL, time_format = c("old", "new"),
                       rate = NULL, errors = c("raise", "keep"), module = NULL) {
  call <- sys.call()
  request <- read_request(path, "kiv_events", segment, from_ms, to_ms, time_format, rate,
                          errors = errors, module = module)
  as_table(result_of(.Call(C_read_events, request), call))
}
