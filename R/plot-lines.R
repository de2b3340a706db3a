#' Add the curves of a fit to a plot
#'
#' `lines()` draws the curves of [plot.lcfit()] or [plot.lcph()] into the
#' current plot, as `plot(x, ..., add = TRUE)` does, but by default across
#' the whole horizontal range of that plot and without the Turnbull estimate
#' or a legend: a curve added beside others, as `lines()` of a
#' [survival::survfit()] curve adds one.
#'
#' @param x a fit returned by [lcfit()] or [lcph()].
#' @param turnbull,legend as in [plot.lcfit()] and [plot.lcph()]; by default
#'   none.
#' @param xlim range of the curve; by default that of the current plot
#'   (within the fit's support).
#' @param ... further arguments of [plot.lcfit()] or [plot.lcph()] (`type`,
#'   `newdata`, `col`, `lty`, `conf.int`, ...) and graphical parameters.
#' @return `x`, invisibly.
#' @examples
#' rt <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
#'             subset = treatment == "RT")
#' rct <- update(rt, subset = treatment == "RCT")
#' plot(rt, type = "survival", turnbull = FALSE)
#' lines(rct, type = "survival", col = "red")
#' @name lines.lcfit
#' @importFrom graphics lines
#' @export
lines.lcfit <- function(x, turnbull = FALSE, legend = NULL, xlim = plot_x_range(x$support),
                        ...) {
  plot.lcfit(x, turnbull = turnbull, legend = legend, add = TRUE, xlim = xlim, ...)
}

#' @rdname lines.lcfit
#' @export
lines.lcph <- function(x, turnbull = NULL, legend = NULL, xlim = plot_x_range(c(0, Inf)),
                       ...) {
  plot.lcph(x, turnbull = turnbull, legend = legend, add = TRUE, xlim = xlim, ...)
}

# The horizontal range of the current plot, in data units (a logarithmic
# axis keeps its limits as powers of 10), within `support`.
plot_x_range <- function(support) {
  usr <- graphics::par("usr")[1:2]
  if (graphics::par("xlog")) usr <- 10^usr
  c(max(usr[1L], support[1L]), min(usr[2L], support[2L]))
}
