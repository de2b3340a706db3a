#' Plot the bootstrap distributions of an lcboot result
#'
#' One histogram per bootstrapped quantity (coefficients, then survival
#' probabilities): the refits' values, the estimate of the original fit as
#' a solid line and the percentile interval of `level` as dashed lines.
#' Refits that failed are left out, as in [summary.lcboot()].
#'
#' @param x an `lcboot` result.
#' @param parm the quantities to draw, by name or position (default all).
#' @param level the level of the percentile interval drawn (default the one
#'   the bootstrap was made with).
#' @param breaks passed to [graphics::hist()].
#' @param ... further graphical parameters passed to [graphics::hist()].
#' @return `x`, invisibly.
#' @examples
#' fit <- lcph(Surv(left, right, type = "interval2") ~ treatment,
#'             data = cosmesis)
#' set.seed(2)
#' bt <- lcboot(fit, B = 20)
#' plot(bt)
#' @export
plot.lcboot <- function(x, parm, level = x$level, breaks = "Sturges", ...) {
  check_level(level)
  nm <- names(x$estimate)
  parm <- resolve_parm(if (missing(parm)) NULL else parm, nm, "quantities",
                       "bootstrapped quantity")
  ok <- !is.na(x$replicates[, 1L])
  reps <- x$replicates[ok, parm, drop = FALSE]
  ends <- confint(x, parm = parm, level = level)
  pct <- format(100 * level, trim = TRUE, digits = 3L)
  # Several panels in one figure; the caller's layout comes back afterwards.
  if (length(parm) > 1L) {
    cols <- ceiling(sqrt(length(parm)))
    old <- graphics::par(mfrow = c(ceiling(length(parm) / cols), cols))
    on.exit(graphics::par(old), add = TRUE)
  }
  for (q in parm) {
    values <- reps[, q]
    graphics::hist(values, breaks = breaks, main = q, xlab = paste0(
      sum(ok), " refits; estimate and ", pct, "% percentile interval"),
      xlim = range(values, x$estimate[[q]], finite = TRUE), ...)
    graphics::abline(v = x$estimate[[q]], lwd = 2)
    graphics::abline(v = ends[q, ], lty = 2)
  }
  invisible(x)
}
