# A layout for synthetic matrices of second derivatives: knots 0, 1, ...,
# nk - 1 with a concave log-density whose highest value is at knot `top`
# (every knot kinked), and observations on a fine grid of intervals, so
# that every knot value is determined by data and the only direction held
# is the normalisation.
plain_layout <- function(nk, top = 1L) {
  knots <- seq(0, nk - 1)
  logdens <- -1 - 0.3 * (seq_len(nk) - top)^2
  left <- seq(0.05, nk - 1.15, by = 0.1)
  tarvemix:::lc_param_layout(tarvemix:::new_lcdist(knots, logdens), c(FALSE, FALSE),
                             left, left + 0.1)
}
