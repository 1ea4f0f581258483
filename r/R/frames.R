# A list of equally long columns as the package returns tables: a tibble when tibble is
# installed, else a data.frame; the names are kept as they are (item names hold characters such
# as "#" that data.frame would change).
as_table <- function(columns, tibble = requireNamespace("tibble", quietly = TRUE)) {
  if (tibble) {
    return(tibble::as_tibble(columns, .name_repair = "minimal"))
  }
  rows <- if (length(columns) == 0) 0L else length(columns[[1]])
  structure(columns, class = "data.frame", row.names = .set_row_names(rows))
}
