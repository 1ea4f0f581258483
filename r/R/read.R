# The samples of a window as a table: the arguments checked here, the rows read and typed once
# in the glue (src/grid_read.cpp), the columns picked afterwards.
kiv_read <- function(path, segment = NULL, from_ms = NULL, to_ms = NULL, time_format = c("old", "new"),
                     rate = NULL, lost = c("drop", "na"), invalid = c("keep", "na"), columns = NULL,
                     errors = c("raise", "keep"), module = NULL) {
  call <- sys.call()
  request <- read_request(path, "kiv_read", segment, from_ms, to_ms, time_format, rate, lost, invalid, errors, module)
  if (!is.null(columns) && (!is.character(columns) || anyNA(columns))) {
    usage_error(request$path, "kiv_read", paste0("columns takes column names, got ", described(columns)), call)
  }
  read <- result_of(.Call(C_read_grid, request), call)
  if (!is.null(columns)) {
    unknown <- setdiff(columns, names(read))
    if (length(unknown) > 0) {
      usage_error(request$path, "kiv_read",
                  paste0("columns names ", paste0("\"", unknown, "\"", collapse = ", "),
                         ", which the file does not have; its columns are ",
                         paste0("\"", names(read), "\"", collapse = ", ")), call)
    }
    read <- read[columns]
  }
  as_table(read)
}
